#include <QtTest>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

#include "Kelvarostimbrel.h"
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

class tst_Kelvarostimbrel : public QObject
{
    Q_OBJECT

private slots:
    void title();
    void onlyTitleIsTranslated();
    void controlsLeftToRight();
    void comboBoxContents();
    void buttonMenu();
    void ownership();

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
    // A class of its own to the meta-object system: translators find its title under its name
    // (onlyTitleIsTranslated), and qobject_cast finds the window.
    QCOMPARE(QString(window.metaObject()->className()), QString("Kelvarostimbrel"));
    QObject *object = &window;
    QVERIFY(qobject_cast<Kelvarostimbrel *>(object) == &window);
    delete menuOf(&window);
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

QTEST_MAIN(tst_Kelvarostimbrel)
#include "tst_kelvarostimbrel.moc"
