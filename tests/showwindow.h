#ifndef SHOWWINDOW_H
#define SHOWWINDOW_H

#include <QtTest>
#include <QWidget>

// Shows a top-level widget and waits until the window system has it on screen.
inline bool showAndWait(QWidget *window)
{
    window->show();
#if QT_VERSION >= 0x050000
    return QTest::qWaitForWindowExposed(window);
#else
    return QTest::qWaitForWindowShown(window);
#endif
}

#endif // SHOWWINDOW_H
