#include "Kelvarostimbrel.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QRect>

Kelvarostimbrel::Kelvarostimbrel(QWidget *parent)
    : QWidget(parent)
{
    comboBox1 = new QComboBox;
    comboBox2 = new QComboBox;
    pushButton = new QPushButton;
    pushButton->setText("My PushButton");

    // Owned by nobody, by design: setMenu() does not take ownership, and the menu lives as long
    // as the process.
    QMenu *menu = new QMenu;
    menu->addAction("menu entry 1");
    menu->addAction("menu entry 2");
    menu->addAction("menu entry 3");
    pushButton->setMenu(menu);

    comboBox2->addItem("Item 1");
    comboBox2->addItem("Item 2");

    QHBoxLayout *layout = new QHBoxLayout;
    layout->addWidget(comboBox1);
    layout->addWidget(comboBox2);
    layout->addWidget(pushButton);

    // On the application, so the parentless menu's events reach us too.
    qApp->installEventFilter(this);

    setLayout(layout);
    setWindowTitle(tr("Kelvarostimbrel"));
}

bool Kelvarostimbrel::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: keep the common path to one compare.
    if (event->type() != QEvent::Show)
        return false;

    QMenu *menu = qobject_cast<QMenu *>(watched);
    if (!menu)
        return false;

    qDebug() << watched;
    const QRect geometry = menu->geometry();
    const int right = geometry.right();
    const int bottom = geometry.bottom();
    qDebug() << "widget_1: " << geometry.left() << "/" << geometry.top() << " - " << right << "/" << bottom;
    const QPoint origin = menu->mapToGlobal(QPoint(0, 0));
    qDebug() << "widget_2: " << origin.x() << "/" << origin.y() << " - " << right << "/" << bottom;
    return false;
}
