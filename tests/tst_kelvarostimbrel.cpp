#include <QtTest>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include "Kelvarostimbrel.h"
#include "messagecapture.h"
#include "watchdog.h"
#include "showwindow.h"

// Answers every lookup, so anything that goes through translation shows it.
class MarkingTranslator : public QTranslator
{
public:
#if QT_VERSION >= 0x050000
    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = 0, int n = -1) const
    {
        Q_UNUSED(n);
#else
    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = 0) const
    {
#endif
        Q_UNUSED(disambiguation);
        return QString("[%1|%2]").arg(QString::fromLatin1(context), QString::fromLatin1(sourceText));
    }
    bool isEmpty() const { return false; }
};

// Sees every event the window's filter sees, in the same place.
class SpyWindow : public Kelvarostimbrel
{
public:
    QList<QEvent::Type> ownEvents;

    bool eventFilter(QObject *watched, QEvent *event)
    {
        if (watched == this)
            ownEvents.append(event->type());
        return Kelvarostimbrel::eventFilter(watched, event);
    }
};

// The button runs its menu in a nested loop: choose an entry from inside it.
class EntryChooser : public QObject
{
    Q_OBJECT
public:
    EntryChooser() : entry(-1), wasVisible(false) {}
    int entry;
    bool wasVisible;
    QList<QAction *> triggered;

public slots:
    void record(QAction *action) { triggered.append(action); }
    void choose()
    {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            QTimer::singleShot(10, this, SLOT(choose()));
            return;
        }
        wasVisible = menu->isVisible();
        QAction *action = menu->actions().at(entry);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    }
};

class tst_Kelvarostimbrel : public QObject
{
    Q_OBJECT

private slots:
    void title();
    void onlyTitleIsTranslated();
    void controlsLeftToRight();
    void comboBoxContents();
    void buttonMenu();
    void choosingEntry_data();
    void choosingEntry();
    void ownership();
    void metaObject();
    void metacast_data();
    void metacast();
    void filterInstalledBeforeFirstShow();
    void destroyedWindowNoLongerFilters();

private:
    static QMenu *menuOf(QWidget *window);
};

QMenu *tst_Kelvarostimbrel::menuOf(QWidget *window)
{
    QPushButton *button = window->findChild<QPushButton *>();
    return button ? button->menu() : 0;
}

void tst_Kelvarostimbrel::title()
{
    Kelvarostimbrel window;
    QCOMPARE(window.windowTitle(), QString("Kelvarostimbrel"));
    QVERIFY(window.isWindow());
    QVERIFY(!window.parentWidget());
}

void tst_Kelvarostimbrel::onlyTitleIsTranslated()
{
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    Kelvarostimbrel window;
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window.windowTitle(), QString("[Kelvarostimbrel|Kelvarostimbrel]"));
    QCOMPARE(window.findChild<QPushButton *>()->text(), QString("My PushButton"));
    QCOMPARE(menuOf(&window)->actions().at(0)->text(), QString("menu entry 1"));
    QList<QComboBox *> boxes = window.findChildren<QComboBox *>();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0)->count() + boxes.at(1)->count(), 2);
    const QComboBox *filled = boxes.at(0)->count() ? boxes.at(0) : boxes.at(1);
    QCOMPARE(filled->itemText(0), QString("Item 1"));
}

void tst_Kelvarostimbrel::controlsLeftToRight()
{
    Kelvarostimbrel window;
    QHBoxLayout *layout = qobject_cast<QHBoxLayout *>(window.layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 3);
    QVERIFY(qobject_cast<QComboBox *>(layout->itemAt(0)->widget()));
    QVERIFY(qobject_cast<QComboBox *>(layout->itemAt(1)->widget()));
    QVERIFY(qobject_cast<QPushButton *>(layout->itemAt(2)->widget()));
    for (int i = 0; i < layout->count(); ++i) {
        QCOMPARE(layout->stretch(i), 0);
        QCOMPARE(int(layout->itemAt(i)->alignment()), 0);
    }

    QVERIFY(showAndWait(&window));
    const QWidget *first = layout->itemAt(0)->widget();
    const QWidget *second = layout->itemAt(1)->widget();
    const QWidget *third = layout->itemAt(2)->widget();
    QVERIFY(first->geometry().right() < second->geometry().left());
    QVERIFY(second->geometry().right() < third->geometry().left());
    QCOMPARE(window.size(), window.sizeHint());
}

void tst_Kelvarostimbrel::comboBoxContents()
{
    Kelvarostimbrel window;
    QHBoxLayout *layout = qobject_cast<QHBoxLayout *>(window.layout());
    QVERIFY(layout);
    QComboBox *first = qobject_cast<QComboBox *>(layout->itemAt(0)->widget());
    QComboBox *second = qobject_cast<QComboBox *>(layout->itemAt(1)->widget());
    QVERIFY(first && second);

    QCOMPARE(first->count(), 0);
    QCOMPARE(first->currentIndex(), -1);
    QCOMPARE(second->count(), 2);
    QCOMPARE(second->itemText(0), QString("Item 1"));
    QCOMPARE(second->itemText(1), QString("Item 2"));
    QCOMPARE(second->currentIndex(), 0);
    QCOMPARE(second->currentText(), QString("Item 1"));
    for (int i = 0; i < second->count(); ++i) {
        QVERIFY(second->itemIcon(i).isNull());
        QVERIFY(!second->itemData(i).isValid());
    }
    QVERIFY(!first->isEditable());
    QVERIFY(!second->isEditable());
}

void tst_Kelvarostimbrel::buttonMenu()
{
    Kelvarostimbrel window;
    QPushButton *button = window.findChild<QPushButton *>();
    QVERIFY(button);
    QCOMPARE(button->text(), QString("My PushButton"));

    QMenu *menu = button->menu();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    const char *texts[] = { "menu entry 1", "menu entry 2", "menu entry 3" };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions.at(i)->text(), QString(texts[i]));
        QVERIFY(actions.at(i)->parent() == menu);
        QVERIFY(!actions.at(i)->isSeparator());
        QVERIFY(!actions.at(i)->isCheckable());
        QVERIFY(!actions.at(i)->menu());
        QVERIFY(actions.at(i)->shortcut().isEmpty());
    }
    QVERIFY(menu->title().isEmpty());
    delete menu;
}

void tst_Kelvarostimbrel::choosingEntry_data()
{
    QTest::addColumn<int>("entry");
    QTest::newRow("menu entry 1") << 0;
    QTest::newRow("menu entry 2") << 1;
    QTest::newRow("menu entry 3") << 2;
}

void tst_Kelvarostimbrel::choosingEntry()
{
    QFETCH(int, entry);

    Kelvarostimbrel window;
    QVERIFY(showAndWait(&window));
    QPushButton *button = window.findChild<QPushButton *>();
    QMenu *menu = button->menu();

    MessageCapture capture;
    EntryChooser chooser;
    chooser.entry = entry;
    connect(menu, SIGNAL(triggered(QAction*)), &chooser, SLOT(record(QAction*)));
    QTimer::singleShot(0, &chooser, SLOT(choose()));
    {
        // The click returns when the menu's own event loop ends, as it does when the menu hides.
        Watchdog watchdog("the menu's event loop");
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QVERIFY(chooser.wasVisible);
    QCOMPARE(chooser.triggered.size(), 1);
    QVERIFY(chooser.triggered.at(0) == menu->actions().at(entry));
    QVERIFY(!menu->isVisible());
    QVERIFY(!QApplication::activePopupWidget());
    // Only the opening wrote; choosing changed nothing else.
    QCOMPARE(capture.records().size(), 3);
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QString("Kelvarostimbrel"));
    QCOMPARE(button->text(), QString("My PushButton"));
    QCOMPARE(menu->actions().size(), 3);
    delete menu;
}

void tst_Kelvarostimbrel::ownership()
{
    QPointer<QMenu> menu;
    QPointer<QAction> action;
    QList<QPointer<QObject> > owned;
    {
        Kelvarostimbrel window;
        QLayout *layout = window.layout();
        QVERIFY(layout);
        QVERIFY(layout->parent() == &window);
        owned.append(layout);
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *control = layout->itemAt(i)->widget();
            QVERIFY(control->parentWidget() == &window);
            owned.append(control);
        }
        menu = menuOf(&window);
        QVERIFY(menu);
        QVERIFY(!menu->parent());
        action = menu->actions().at(0);
    }
    for (int i = 0; i < owned.size(); ++i)
        QVERIFY(owned.at(i).isNull());
    QVERIFY(!menu.isNull());
    QVERIFY(!action.isNull());
    QCOMPARE(menu->actions().size(), 3);
    delete menu;
}

void tst_Kelvarostimbrel::metaObject()
{
    Kelvarostimbrel window;
    const QMetaObject *meta = window.metaObject();
    QVERIFY(meta == &Kelvarostimbrel::staticMetaObject);
    QCOMPARE(QString(meta->className()), QString("Kelvarostimbrel"));
    QVERIFY(meta->superClass() == &QWidget::staticMetaObject);
    QCOMPARE(meta->methodCount(), QWidget::staticMetaObject.methodCount());
    QCOMPARE(meta->propertyCount(), QWidget::staticMetaObject.propertyCount());
    QCOMPARE(meta->enumeratorCount(), QWidget::staticMetaObject.enumeratorCount());
    QCOMPARE(meta->classInfoCount(), QWidget::staticMetaObject.classInfoCount());
    QCOMPARE(meta->constructorCount(), 0);

    QObject *object = &window;
    QVERIFY(qobject_cast<Kelvarostimbrel *>(object) == &window);
    QObject plain;
    QVERIFY(!qobject_cast<Kelvarostimbrel *>(&plain));
    delete menuOf(&window);
}

void tst_Kelvarostimbrel::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("own class") << QByteArray("Kelvarostimbrel") << "window";
    QTest::newRow("QWidget") << QByteArray("QWidget") << "widget";
    QTest::newRow("QObject") << QByteArray("QObject") << "widget";
    QTest::newRow("QPaintDevice") << QByteArray("QPaintDevice") << "paint device";
    QTest::newRow("unrelated") << QByteArray("QMenu") << "null";
    QTest::newRow("other case") << QByteArray("kelvarostimbrel") << "null";
    QTest::newRow("prefix") << QByteArray("Kelvarostimbre") << "null";
    QTest::newRow("empty") << QByteArray("") << "null";
    QTest::newRow("null name") << QByteArray() << "null";
}

void tst_Kelvarostimbrel::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);

    Kelvarostimbrel window;
    const char *cname = name.isNull() ? 0 : name.constData();
    void *result = window.qt_metacast(cname);

    void *want = 0;
    if (expected == "window")
        want = &window;
    else if (expected == "widget")
        want = static_cast<QWidget *>(&window);
    else if (expected == "paint device")
        want = static_cast<QPaintDevice *>(&window);
    QVERIFY(result == want);
    QVERIFY(result == window.QWidget::qt_metacast(cname) || expected == "window");
    delete menuOf(&window);
}

void tst_Kelvarostimbrel::filterInstalledBeforeFirstShow()
{
    SpyWindow window;
    QMenu menu;
    menu.setGeometry(QRect(10, 20, 100, 40));
    {
        // Not shown yet, and already probing the whole application.
        MessageCapture capture;
        menu.show();
        menu.hide();
        QCOMPARE(capture.records().size(), 3);
    }

    MessageCapture capture;
    window.show();
    QVERIFY(window.ownEvents.contains(QEvent::Show));
    QVERIFY(capture.records().isEmpty());
    delete menuOf(&window);
}

void tst_Kelvarostimbrel::destroyedWindowNoLongerFilters()
{
    QMenu *menu = 0;
    {
        Kelvarostimbrel window;
        menu = menuOf(&window);
    }
    MessageCapture capture;
    menu->setGeometry(QRect(10, 20, 100, 40));
    menu->show();
    menu->hide();
    QVERIFY(capture.records().isEmpty());
    delete menu;
}

QTEST_MAIN(tst_Kelvarostimbrel)
#include "tst_kelvarostimbrel.moc"
