#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects debug records while in scope, in place of the default handler.
// Qt 4 keeps the blank after a record's last item; that one blank is dropped so
// every generation compares against the same whole line.
class MessageCapture
{
public:
    struct Context
    {
        QString file;
        int line;
        QString function;
        QString category;
    };

    MessageCapture() : previous(install()) { clear(); }
    ~MessageCapture() { restore(previous); }

    static void clear()
    {
        recordList().clear();
        contextList().clear();
    }
    static QStringList records() { return recordList(); }
    static QList<Context> contexts() { return contextList(); }

private:
    static QStringList &recordList()
    {
        static QStringList list;
        return list;
    }
    static QList<Context> &contextList()
    {
        static QList<Context> list;
        return list;
    }
    static void append(QtMsgType type, const QString &text, const Context &context)
    {
        if (type != QtDebugMsg)
            return;
        QString line = text;
        if (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        recordList().append(line);
        contextList().append(context);
    }

#if QT_VERSION >= 0x050000
    typedef QtMessageHandler Handler;
    static void handler(QtMsgType type, const QMessageLogContext &logContext, const QString &text)
    {
        Context context;
        context.file = QString::fromUtf8(logContext.file);
        context.line = logContext.line;
        context.function = QString::fromUtf8(logContext.function);
        context.category = QString::fromUtf8(logContext.category);
        append(type, text, context);
    }
    static Handler install() { return qInstallMessageHandler(handler); }
    static void restore(Handler h) { qInstallMessageHandler(h); }
#else
    typedef QtMsgHandler Handler;
    static void handler(QtMsgType type, const char *text)
    {
        Context context;
        context.line = 0;
        append(type, QString::fromLocal8Bit(text), context);
    }
    static Handler install() { return qInstallMsgHandler(handler); }
    static void restore(Handler h) { qInstallMsgHandler(h); }
#endif

    Handler previous;
};

#endif // MESSAGECAPTURE_H
