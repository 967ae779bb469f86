#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <stdio.h>

// Collects debug records while in scope; every other message goes on to the handler that was
// in place before (QtTest's, so QTest::ignoreMessage and warnings keep working). Captures nest:
// the innermost one in scope takes the records, and an outer one keeps what it had.
// Qt 4 keeps the blank after a record's last item; that one blank is dropped so every
// generation compares against the same whole line.
class MessageCapture
{
public:
    struct Context
    {
        Context() : line(0) {}
        QString file;
        int line;
        QString function;
        QString category;
    };

    MessageCapture() : previous(install()) { stack().append(this); }
    ~MessageCapture()
    {
        stack().removeAll(this);
        restore(previous);
    }

    QStringList records() const { return recordList; }
    QList<Context> contexts() const { return contextList; }
    // What the innermost capture holds, for code that has no capture at hand.
    static QStringList current() { return stack().isEmpty() ? QStringList() : stack().last()->records(); }

private:
    MessageCapture(const MessageCapture &);
    MessageCapture &operator=(const MessageCapture &);

    static QList<MessageCapture *> &stack()
    {
        static QList<MessageCapture *> list;
        return list;
    }
    // Whether the innermost capture took the message.
    static bool take(QtMsgType type, const QString &text, const Context &context)
    {
        if (type != QtDebugMsg || stack().isEmpty())
            return false;
        QString line = text;
        if (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        MessageCapture *capture = stack().last();
        capture->recordList.append(line);
        capture->contextList.append(context);
        return true;
    }
    // The handler in place before the outermost capture.
    static MessageCapture *outermost() { return stack().isEmpty() ? 0 : stack().first(); }

#if QT_VERSION >= 0x050000
    typedef QtMessageHandler Handler;
    static void handler(QtMsgType type, const QMessageLogContext &logContext, const QString &text)
    {
        Context context;
        context.file = QString::fromUtf8(logContext.file);
        context.line = logContext.line;
        context.function = QString::fromUtf8(logContext.function);
        context.category = QString::fromUtf8(logContext.category);
        if (take(type, text, context))
            return;
        Handler next = outermost() ? outermost()->previous : 0;
        if (next)
            next(type, logContext, text);
        else
            fprintf(stderr, "%s\n", qPrintable(text));
    }
    static Handler install() { return qInstallMessageHandler(handler); }
    static void restore(Handler h) { qInstallMessageHandler(h); }
#else
    typedef QtMsgHandler Handler;
    static void handler(QtMsgType type, const char *text)
    {
        if (take(type, QString::fromLocal8Bit(text), Context()))
            return;
        Handler next = outermost() ? outermost()->previous : 0;
        if (next)
            next(type, text);
        else
            fprintf(stderr, "%s\n", text);
    }
    static Handler install() { return qInstallMsgHandler(handler); }
    static void restore(Handler h) { qInstallMsgHandler(h); }
#endif

    Handler previous;
    QStringList recordList;
    QList<Context> contextList;
};

#endif // MESSAGECAPTURE_H
