#include <QtTest>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Kelvarostimbrel.h"
#include "messagecapture.h"
#include "watchdog.h"
#include "showwindow.h"

// Carries its own meta-object, so record 1 names it.
class DerivedMenu : public QMenu
{
    Q_OBJECT
public:
    DerivedMenu() : showEvents(0) {}
    int showEvents;

protected:
    void showEvent(QShowEvent *event)
    {
        ++showEvents;
        QMenu::showEvent(event);
    }
};

// A subclass without the object macro: still a menu to qobject_cast.
class PlainDerivedMenu : public QMenu
{
};

class tst_MenuProbe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shownMenu_data();
    void shownMenu();
    void embeddedMenu_data();
    void embeddedMenu();
    void filterResult_data();
    void filterResult();
    void windowShowWritesNothing();
    void comboBoxPopupWritesNothing();
    void showHideCount_data();
    void showHideCount();
    void buttonMenu_data();
    void buttonMenu();
    void callSiteContext();
    void captureNestsAndPassesOn();

private:
    static QString objectText(QObject *object);
    static QString edges(const char *label, int x, int y, int right, int bottom);

    Kelvarostimbrel *window;
};

QString tst_MenuProbe::objectText(QObject *object)
{
    QString text;
    QDebug(&text) << object;
    return text.trimmed();
}

QString tst_MenuProbe::edges(const char *label, int x, int y, int right, int bottom)
{
    return QString("%1  %2 / %3  -  %4 / %5").arg(label).arg(x).arg(y).arg(right).arg(bottom);
}

void tst_MenuProbe::init()
{
    window = new Kelvarostimbrel;
}

void tst_MenuProbe::cleanup()
{
    // The window leaves its menu ownerless by design; tidy it here (a test that destroyed the
    // window has tidied its menu).
    if (!window)
        return;
    QPushButton *button = window->findChild<QPushButton *>();
    delete button->menu();
    delete window;
    window = 0;
}

void tst_MenuProbe::shownMenu_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("className");

    QTest::newRow("QMenu") << "QMenu" << QRect(40, 50, 160, 90) << "QMenu";
    QTest::newRow("derived with its own meta-object")
            << "DerivedMenu" << QRect(300, 220, 120, 70) << "DerivedMenu";
    QTest::newRow("derived without the object macro")
            << "PlainDerivedMenu" << QRect(10, 700, 100, 61) << "QMenu";
    QTest::newRow("left of and above the screen")
            << "QMenu" << QRect(-300, -200, 150, 80) << "QMenu";
    QTest::newRow("single pixel") << "QMenu" << QRect(5, 6, 1, 1) << "QMenu";
}

void tst_MenuProbe::shownMenu()
{
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, className);

    QMenu *menu = 0;
    if (kind == "DerivedMenu")
        menu = new DerivedMenu;
    else if (kind == "PlainDerivedMenu")
        menu = new PlainDerivedMenu;
    else
        menu = new QMenu;
    QScopedPointer<QMenu> owner(menu);
    menu->addAction("entry");
    menu->setGeometry(geometry);

    MessageCapture capture;
    menu->show();
    const QStringList records = capture.records();
    menu->hide();

    const QString address = QString::number(quintptr(menu), 16);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0), objectText(menu));
    QCOMPARE(records.at(0), QString("%1(0x%2)").arg(className, address));

    const int right = geometry.x() + geometry.width() - 1;
    const int bottom = geometry.y() + geometry.height() - 1;
    QCOMPARE(records.at(1), edges("widget_1:", geometry.x(), geometry.y(), right, bottom));
    QCOMPARE(records.at(2), edges("widget_2:", geometry.x(), geometry.y(), right, bottom));
}

void tst_MenuProbe::embeddedMenu_data()
{
    QTest::addColumn<QPoint>("windowPosition");
    QTest::addColumn<QRect>("geometry");  // the menu's, in its parent

    QTest::newRow("offset in a moved window") << QPoint(130, 110) << QRect(37, 23, 120, 60);
    QTest::newRow("at the window's origin") << QPoint(210, 90) << QRect(0, 0, 100, 40);
    QTest::newRow("partly left of and above the window") << QPoint(300, 250) << QRect(-20, -15, 90, 50);
}

// A menu that is a child widget: its geometry is in its parent's coordinates, and only the
// mapping gives its place on the screen, so a probe that took the geometry's corner for the
// mapped origin shows here (a top-level menu has the two equal at Show from Qt 5.6 on).
void tst_MenuProbe::embeddedMenu()
{
    QFETCH(QPoint, windowPosition);
    QFETCH(QRect, geometry);

    QWidget parent;
    parent.resize(500, 300);
    parent.move(windowPosition);
    QMenu *menu = new QMenu(&parent);
    menu->addAction("entry");
    menu->setWindowFlags(Qt::Widget);
    menu->setGeometry(geometry);
    menu->hide();
    QVERIFY(showAndWait(&parent));
    QVERIFY(!menu->isWindow());

    MessageCapture capture;
    menu->show();
    const QStringList records = capture.records();
    QVERIFY(menu->isVisible());

    QCOMPARE(menu->geometry(), geometry);
    // Where the menu is on the screen: the window's client area, as the toolkit has it from the
    // window system, plus the menu's place in it. Not the screen's origin, or the case shows
    // nothing.
    const QPoint origin = parent.mapToGlobal(menu->pos());
    QCOMPARE(origin, parent.geometry().topLeft() + geometry.topLeft());
    QVERIFY(origin != geometry.topLeft());
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0), objectText(menu));
    const QRect g = menu->geometry();
    QCOMPARE(records.at(1), edges("widget_1:", g.left(), g.top(), g.right(), g.bottom()));
    QCOMPARE(records.at(2), edges("widget_2:", origin.x(), origin.y(), g.right(), g.bottom()));
}

void tst_MenuProbe::filterResult_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("records");

    QTest::newRow("menu, Show") << "menu" << int(QEvent::Show) << 3;
    QTest::newRow("derived menu, Show") << "derived" << int(QEvent::Show) << 3;
    QTest::newRow("menu, Hide") << "menu" << int(QEvent::Hide) << 0;
    QTest::newRow("menu, ShowToParent") << "menu" << int(QEvent::ShowToParent) << 0;
    QTest::newRow("menu, Move") << "menu" << int(QEvent::Move) << 0;
    QTest::newRow("menu, Polish") << "menu" << int(QEvent::Polish) << 0;
    QTest::newRow("menu, WindowActivate") << "menu" << int(QEvent::WindowActivate) << 0;
    QTest::newRow("menu, user type") << "menu" << int(QEvent::User) << 0;
    QTest::newRow("widget, Show") << "widget" << int(QEvent::Show) << 0;
    QTest::newRow("push button, Show") << "button" << int(QEvent::Show) << 0;
    QTest::newRow("plain object, Show") << "object" << int(QEvent::Show) << 0;
    QTest::newRow("window, Show") << "window" << int(QEvent::Show) << 0;
}

// Called directly: the result must be false for every event, written or not.
void tst_MenuProbe::filterResult()
{
    QFETCH(QString, target);
    QFETCH(int, eventType);
    QFETCH(int, records);

    QMenu menu;
    DerivedMenu derived;
    QWidget widget;
    QPushButton button;
    QObject object;
    QObject *watched = window;
    if (target == "menu")
        watched = &menu;
    else if (target == "derived")
        watched = &derived;
    else if (target == "widget")
        watched = &widget;
    else if (target == "button")
        watched = &button;
    else if (target == "object")
        watched = &object;

    QEvent event(static_cast<QEvent::Type>(eventType));
    MessageCapture capture;
    QCOMPARE(window->eventFilter(watched, &event), false);
    QCOMPARE(capture.records().size(), records);
    if (records)
        QCOMPARE(capture.records().at(0), objectText(watched));
}

void tst_MenuProbe::windowShowWritesNothing()
{
    MessageCapture capture;
    QVERIFY(showAndWait(window));
    window->hide();
    QVERIFY(capture.records().isEmpty());
}

void tst_MenuProbe::comboBoxPopupWritesNothing()
{
    window->show();
    QList<QComboBox *> boxes = window->findChildren<QComboBox *>();
    QCOMPARE(boxes.size(), 2);

    MessageCapture capture;
    for (int i = 0; i < boxes.size(); ++i) {
        QComboBox *box = boxes.at(i);
        box->showPopup();
        // The empty box opens no list at all.
        if (box->count()) {
            QVERIFY(QApplication::activePopupWidget());
            QVERIFY(!qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        }
        box->hidePopup();
    }
    QVERIFY(capture.records().isEmpty());
}

void tst_MenuProbe::showHideCount_data()
{
    QTest::addColumn<QString>("menuKind");  // "QMenu", "DerivedMenu" or "the button's"
    QTest::addColumn<bool>("windowGone");   // the window destroyed before the menu shows
    QTest::addColumn<int>("shows");
    QTest::addColumn<int>("records");

    // The window probes the whole application from its construction on, not from its Show.
    QTest::newRow("the window not shown yet") << "QMenu" << false << 1 << 3;
    QTest::newRow("shown twice: the same records again") << "QMenu" << false << 2 << 6;
    // The filter passes the event on: the menu's own handler still has it.
    QTest::newRow("a menu that handles its own Show") << "DerivedMenu" << false << 1 << 3;
    // The button's menu is ownerless and outlives the window, whose filter goes with it.
    QTest::newRow("the button's menu once the window is gone") << "the button's" << true << 1 << 0;
    QTest::newRow("another menu once the window is gone") << "QMenu" << true << 1 << 0;
}

void tst_MenuProbe::showHideCount()
{
    QFETCH(QString, menuKind);
    QFETCH(bool, windowGone);
    QFETCH(int, shows);
    QFETCH(int, records);

    DerivedMenu *derived = 0;
    QMenu *menu = 0;
    if (menuKind == "the button's") {
        menu = window->findChild<QPushButton *>()->menu();
    } else {
        menu = menuKind == "DerivedMenu" ? (derived = new DerivedMenu) : new QMenu;
        menu->addAction("entry");
    }
    // The button's menu is cleanup()'s while the window lives.
    QScopedPointer<QMenu> owner(menuKind == "the button's" && !windowGone ? 0 : menu);
    if (windowGone) {
        delete window;
        window = 0;
    }
    menu->setGeometry(QRect(20, 30, 140, 50));

    MessageCapture capture;
    for (int i = 0; i < shows; ++i) {
        menu->show();
        QVERIFY(menu->isVisible());
        menu->hide();
        QVERIFY(!menu->isVisible());
    }
    const QStringList written = capture.records();
    QCOMPARE(written.size(), records);
    for (int i = 3; i < written.size(); ++i)
        QCOMPARE(written.at(i), written.at(i - 3));
    if (derived)
        QCOMPARE(derived->showEvents, shows);
}

// From a timer while the button's menu is open (up to Qt 6.7 the click opens it in a nested loop
// and returns once it closes; from 6.8 the click returns at once, the menu still open): note the
// popup, its geometry and the records so far, then choose an entry (or close the popup).
class InsideMenu : public QObject
{
    Q_OBJECT
public:
    explicit InsideMenu(int entry) : entry(entry), acted(false), menu(0), wasVisible(false) {}
    const int entry;  // the action to click, -1 to close the popup
    bool acted;
    QMenu *menu;
    bool wasVisible;
    QRect geometry;
    QStringList recordsWhileOpen;
    QList<QAction *> triggered;

public slots:
    void record(QAction *action) { triggered.append(action); }
    void act()
    {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup) {
            QTimer::singleShot(10, this, SLOT(act()));
            return;
        }
        acted = true;
        menu = qobject_cast<QMenu *>(popup);
        wasVisible = popup->isVisible();
        geometry = popup->geometry();
        recordsWhileOpen = MessageCapture::current();
        if (menu && entry >= 0)
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(menu->actions().at(entry)).center());
        else
            popup->close();
    }
};

void tst_MenuProbe::buttonMenu_data()
{
    QTest::addColumn<int>("entry");
    QTest::newRow("closed without a choice") << -1;
    QTest::newRow("menu entry 1") << 0;
    QTest::newRow("menu entry 2") << 1;
    QTest::newRow("menu entry 3") << 2;
}

void tst_MenuProbe::buttonMenu()
{
    QFETCH(int, entry);

    QVERIFY(showAndWait(window));
    QPushButton *button = window->findChild<QPushButton *>();
    QVERIFY(button);
    QMenu *menu = button->menu();

#if QT_VERSION >= 0x050000
    // The pointer over the button first, as a user's is: Qt 6.8's menu takes a release where the
    // pointer was when it opened for no choice and closes, and a widget click tells Qt nothing of
    // the pointer, so it would take every release so.
    QTest::mouseMove(window->windowHandle(), button->mapTo(window, button->rect().center()));
#endif
    MessageCapture capture;
    InsideMenu inside(entry);
    connect(menu, SIGNAL(triggered(QAction*)), &inside, SLOT(record(QAction*)));
    QTimer::singleShot(0, &inside, SLOT(act()));
    {
        // Up to Qt 6.7 the click returns only when the menu's own event loop ends.
        Watchdog watchdog("the menu's event loop");
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Wherever the click returned, wait (bounded) until the menu has been dealt with and is closed.
    QElapsedTimer waited;
    waited.start();
    while (!(inside.acted && !menu->isVisible()) && waited.elapsed() < 5000)
        QTest::qWait(10);
    QVERIFY(inside.menu);
    QCOMPARE(inside.menu, menu);
    QVERIFY(inside.wasVisible);

    const QStringList records = inside.recordsWhileOpen;
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0), objectText(menu));
    const QRect g = inside.geometry;
    QCOMPARE(records.at(1), edges("widget_1:", g.left(), g.top(), g.right(), g.bottom()));
    QVERIFY2(records.at(2).startsWith("widget_2:  "), qPrintable(records.at(2)));
    QCOMPARE(records.at(2).section("  -  ", 1), records.at(1).section("  -  ", 1));
    // Nothing more once the menu is closed, either way; a choice triggers its entry alone and
    // changes nothing else.
    QCOMPARE(capture.records(), records);
    QCOMPARE(inside.triggered.size(), entry >= 0 ? 1 : 0);
    if (entry >= 0)
        QVERIFY(inside.triggered.at(0) == menu->actions().at(entry));
    QVERIFY(!menu->isVisible());
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QString("Kelvarostimbrel"));
    QCOMPARE(button->text(), QString("My PushButton"));
    QCOMPARE(menu->actions().size(), 3);
}

void tst_MenuProbe::callSiteContext()
{
#if QT_VERSION < 0x050000
    QSKIP("Qt 4 attaches no call-site context to records", SkipAll);
#else
    QMenu menu;
    menu.setGeometry(QRect(10, 10, 100, 30));
    MessageCapture capture;
    menu.show();
    menu.hide();

    const QList<MessageCapture::Context> contexts = capture.contexts();
    QCOMPARE(contexts.size(), 3);
    int previousLine = 0;
    for (int i = 0; i < contexts.size(); ++i) {
        const MessageCapture::Context &c = contexts.at(i);
        QVERIFY2(c.file.endsWith("Kelvarostimbrel.cpp"), qPrintable(c.file));
        QVERIFY2(c.function.contains("Kelvarostimbrel::eventFilter"), qPrintable(c.function));
        QCOMPARE(c.category, QString("default"));
        QVERIFY(c.line > previousLine);
        previousLine = c.line;
    }
#endif
}

// The tests' own capture: records go to the innermost one, everything else on to QtTest.
void tst_MenuProbe::captureNestsAndPassesOn()
{
    MessageCapture outer;
    qDebug() << "outer 1";
    {
        MessageCapture inner;
        qDebug() << "inner";
        // QtTest fails the test unless its own handler sees the warning.
        QTest::ignoreMessage(QtWarningMsg, "not a record");
        qWarning("not a record");
        QCOMPARE(inner.records(), QStringList() << "inner");
        QCOMPARE(MessageCapture::current(), inner.records());
    }
    qDebug() << "outer 2";
    QCOMPARE(outer.records(), QStringList() << "outer 1" << "outer 2");
}

QTEST_MAIN(tst_MenuProbe)
#include "tst_menuprobe.moc"
