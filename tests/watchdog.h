#ifndef WATCHDOG_H
#define WATCHDOG_H

#include <QObject>
#include <QTimerEvent>
#include <QtGlobal>

// Ends the test with a message when a nested event loop (a menu's exec) does not return in
// time: a test never waits for CTest's timeout. A timer event, so no moc is needed.
class Watchdog : public QObject
{
public:
    Watchdog(const char *what, int ms = 5000) : what(what), ms(ms), id(startTimer(ms)) {}

protected:
    void timerEvent(QTimerEvent *event)
    {
        if (event->timerId() == id)
            qFatal("%s did not end within %d ms", what, ms);
    }

private:
    const char *what;
    int ms;
    int id;
};

#endif // WATCHDOG_H
