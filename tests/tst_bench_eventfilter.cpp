// What the application-wide filter costs on the path of every event.
//
// Each QBENCHMARK iteration sends eventsPerIteration() events, so a result is
// "per iteration": tools/bench.sh divides by that count after subtracting the
// "loop" row (the bare loop), giving the cost of one sendEvent.
//
// Rows that run with no application filter must run before any filter was ever
// installed: removeEventFilter() only nulls the entry, and a null entry is still
// walked for every event. They come first and are skipped if that order breaks.

#include <QtTest>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QScopedPointer>
#include <QShowEvent>
#include <QWidget>

#include <stdlib.h>

#include "Kelvarostimbrel.h"

namespace {

enum Filter { NoFilter, EmptyFilter, ProbeFilter };
enum Target { LoopOnly, PlainObject, PlainWidget, Menu };

// The floor for any application-wide filter: one virtual call that declines.
class DecliningFilter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *) { return false; }
};

int eventsPerIteration()
{
    // tools/bench.sh sets it so that it knows what to divide by.
    const char *value = getenv("BENCH_EVENTS_PER_ITERATION");
    const int n = value ? atoi(value) : 0;
    return n > 0 ? n : 1000;
}

#if QT_VERSION >= 0x050000
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
#else
void discardMessage(QtMsgType, const char *) {}
#endif

// Keeps the compiler from folding the "loop" row's empty loop away.
inline void compilerBarrier()
{
#if defined(__GNUC__)
    __asm__ __volatile__("" ::: "memory");
#else
    static volatile int sink;
    sink = 0;
#endif
}

} // namespace

class tst_Bench_EventFilter : public QObject
{
    Q_OBJECT

public:
    tst_Bench_EventFilter() : filterInstalled(false) {}

private slots:
    void sendEvent_data();
    void sendEvent();

private:
    bool filterInstalled;
};

void tst_Bench_EventFilter::sendEvent_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("eventType");

    const int user = QEvent::User;
    const int show = QEvent::Show;

    // Unfiltered rows first (see the top of the file).
    QTest::newRow("loop") << int(LoopOnly) << int(NoFilter) << user;
    QTest::newRow("object-none") << int(PlainObject) << int(NoFilter) << user;
    QTest::newRow("widget-none") << int(PlainWidget) << int(NoFilter) << user;
    QTest::newRow("show-widget-none") << int(PlainWidget) << int(NoFilter) << show;
    QTest::newRow("show-menu-none") << int(Menu) << int(NoFilter) << show;

    QTest::newRow("object-empty") << int(PlainObject) << int(EmptyFilter) << user;
    QTest::newRow("widget-empty") << int(PlainWidget) << int(EmptyFilter) << user;
    QTest::newRow("show-widget-empty") << int(PlainWidget) << int(EmptyFilter) << show;
    QTest::newRow("show-menu-empty") << int(Menu) << int(EmptyFilter) << show;

    QTest::newRow("object-probe") << int(PlainObject) << int(ProbeFilter) << user;
    QTest::newRow("widget-probe") << int(PlainWidget) << int(ProbeFilter) << user;
    // Passes the type test, fails the cast.
    QTest::newRow("show-widget-probe") << int(PlainWidget) << int(ProbeFilter) << show;
    // Writes the three records, to a handler that drops them.
    QTest::newRow("show-menu-probe") << int(Menu) << int(ProbeFilter) << show;
}

void tst_Bench_EventFilter::sendEvent()
{
    QFETCH(int, target);
    QFETCH(int, filter);
    QFETCH(int, eventType);

    const int n = eventsPerIteration();

    if (filter == NoFilter && filterInstalled)
        QSKIP("an earlier row left a null filter entry on the application; run this row alone",
              SkipSingle);

    QObject object;
    QWidget widget;
    QMenu menu;
    QObject *receiver = target == PlainObject ? &object
                      : target == PlainWidget ? static_cast<QObject *>(&widget)
                      : &menu;

    // Constructing the window installs it on the application; only the probe rows do.
    DecliningFilter declining;
    QScopedPointer<Kelvarostimbrel> window;
    if (filter == EmptyFilter) {
        qApp->installEventFilter(&declining);
        filterInstalled = true;
    } else if (filter == ProbeFilter) {
        window.reset(new Kelvarostimbrel);
        filterInstalled = true;
    }

#if QT_VERSION >= 0x050000
    QtMessageHandler previousHandler = qInstallMessageHandler(discardMessage);
#else
    QtMsgHandler previousHandler = qInstallMsgHandler(discardMessage);
#endif

    QScopedPointer<QEvent> event(eventType == QEvent::Show
                                 ? new QShowEvent
                                 : new QEvent(static_cast<QEvent::Type>(eventType)));

    if (target == LoopOnly) {
        QBENCHMARK {
            for (int i = 0; i < n; ++i)
                compilerBarrier();
        }
    } else {
        // Outside the measurement: lazy symbol binding and first-use caches.
        QCoreApplication::sendEvent(receiver, event.data());
        QBENCHMARK {
            for (int i = 0; i < n; ++i)
                QCoreApplication::sendEvent(receiver, event.data());
        }
    }

#if QT_VERSION >= 0x050000
    qInstallMessageHandler(previousHandler);
#else
    qInstallMsgHandler(previousHandler);
#endif
    qApp->removeEventFilter(&declining);
    if (window)
        qApp->removeEventFilter(window.data());
}

QTEST_MAIN(tst_Bench_EventFilter)
#include "tst_bench_eventfilter.moc"
