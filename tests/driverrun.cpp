/*
 * Runs the driver script as a child process on a program and turns its line-based output into a
 * DriverRun. The drive() overloads lead to driveProgram(), which starts the process, waits for it
 * within bounds and hands its standard output to read(). Text arguments become UTF-8 bytes on the
 * way, so one path serves both kinds. After a failed start or a timeout nothing is parsed: the
 * result carries an error and finished stays false.
 */
#include "driverrun.h"

#include <QProcess>

#ifndef KELVAROSTIMBREL_PROGRAM
#error "KELVAROSTIMBREL_PROGRAM must name the built program"
#endif
#ifndef KELVAROSTIMBREL_DRIVER
#error "KELVAROSTIMBREL_DRIVER must name tools/drive.py"
#endif

// -1 marks a status that was not reported, which 0 would pass off as success.
DriverRun::DriverRun()
    : finished(false), driverStatus(-1), status(-1), running(false)
{
}

QStringList DriverRun::stdErrLines() const
{
    QStringList lines;
    // Bytes that are not valid UTF-8 become replacement characters here; stdErr itself keeps them.
    for (int i = 0; i < stdErr.size(); ++i)
        lines << QString::fromUtf8(stdErr.at(i).constData(), stdErr.at(i).size());
    return lines;
}

QString programPath()
{
    return QString::fromLocal8Bit(KELVAROSTIMBREL_PROGRAM);
}

QString driverPath()
{
    return QString::fromLocal8Bit(KELVAROSTIMBREL_DRIVER);
}

namespace {

// An item that is not a number counts as 0, and empty text gives one 0 rather than an empty list.
QList<int> numbers(const QByteArray &text)
{
    QList<int> values;
    const QList<QByteArray> items = text.split(' ');
    for (int i = 0; i < items.size(); ++i)
        values << items.at(i).toInt();
    return values;
}

// Takes x, y, width and height; with fewer or more numbers the result is a null rectangle.
QRect rectFrom(const QByteArray &text)
{
    const QList<int> v = numbers(text);
    return v.size() == 4 ? QRect(v.at(0), v.at(1), v.at(2), v.at(3)) : QRect();
}

bool isAscii(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        // Where char is signed, byte 0xC3 would read as -61 and pass for ASCII without the cast.
        if (static_cast<unsigned char>(bytes.at(i)) >= 0x80)
            return false;
    }
    return true;
}

// QProcess encodes its arguments from QString, which cannot carry invalid UTF-8: then a shell
// builds them from octal escapes and replaces itself with the driver.
void start(QProcess &process, const QString &program, const QStringList &options,
           const QList<QByteArray> &arguments)
{
    QStringList list = options;
    list << program << QString::fromLatin1("--");
    bool ascii = true;
    // One argument beyond ASCII sends the whole list through the shell, even if it is valid UTF-8.
    for (int i = 0; i < arguments.size(); ++i)
        ascii = ascii && isAscii(arguments.at(i));
    if (ascii) {
        for (int i = 0; i < arguments.size(); ++i)
            list << QString::fromLatin1(arguments.at(i).constData(), arguments.at(i).size());
        process.start(driverPath(), list);
        return;
    }
    // The driver's path becomes $0, and its options, the program and the separator become $@.
    // Because of exec the driver keeps the shell's process ID, so terminate() and kill() reach the
    // driver itself.
    QByteArray script("exec \"$0\" \"$@\"");
    for (int i = 0; i < arguments.size(); ++i) {
        script += " \"$(printf '";
        const QByteArray &argument = arguments.at(i);
        // Bytes C3 A9 become \303\251. Escaping plain characters too keeps quotes and percent
        // signs from meaning anything to the shell or printf.
        for (int j = 0; j < argument.size(); ++j)
            script += '\\' + QByteArray::number(static_cast<unsigned char>(argument.at(j)), 8);
        script += "')\"";
    }
    process.start(QString::fromLatin1("/bin/sh"),
                  QStringList() << QString::fromLatin1("-c") << QString::fromLatin1(script)
                                << driverPath() << list);
}

// Splits each line at its first space into key and rest. Unknown keys are skipped; a repeated
// single value keeps the last one, while lists grow in output order.
void read(DriverRun *run)
{
    const QList<QByteArray> lines = run->output.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int space = line.indexOf(' ');
        const QByteArray key = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        const QString text = QString::fromUtf8(rest.constData(), rest.size());
        if (key == "system") {
            run->system = text;
        } else if (key == "title") {
            run->title = text;
        } else if (key == "window") {
            run->window = rectFrom(rest);
        } else if (key == "frame") {
            run->frame = rectFrom(rest);
        } else if (key == "popup") {
            // Drops the first word: "1 10 20 30 40" leaves "10 20 30 40" for the rectangle.
            run->popups << rectFrom(rest.mid(rest.indexOf(' ') + 1));
        } else if (key == "records") {
            run->recordsSeen << numbers(rest).value(1, -1);
        } else if (key == "reclicked") {
            run->reclicked << rest.toInt();
        } else if (key == "closed") {
            run->closed << text.section(QLatin1Char(' '), 1);
        } else if (key == "running") {
            run->running = rest == "yes";
        } else if (key == "opening") {
            // K L T R B X Y R3 B3 OBJECT
            const QList<QByteArray> items = rest.split(' ');
            // An object with spaces in it splits into more than ten items, so only a shorter line
            // is rejected.
            if (items.size() < 10)
                continue;
            QList<int> v;
            for (int k = 1; k <= 8; ++k)
                v << items.at(k).toInt();
            Opening o;
            // The two-point constructor takes inclusive corners, so right() and bottom() return
            // the numbers as read: left 100 and right 109 make a width of 10.
            o.geometry = QRect(QPoint(v.at(0), v.at(1)), QPoint(v.at(2), v.at(3)));
            o.origin = QPoint(v.at(4), v.at(5));
            o.edges3 = QPoint(v.at(6), v.at(7));
            // The object is the rest of the line after K and eight numbers.
            int at = 0;
            for (int k = 0; k < 9; ++k)
                at = rest.indexOf(' ', at) + 1;
            const QByteArray object = rest.mid(at);
            o.object = QString::fromUtf8(object.constData(), object.size());
            run->openings << o;
        } else if (key == "broken") {
            run->broken << text;
        } else if (key == "stderr") {
            run->stdErr << rest;
        } else if (key == "status") {
            run->status = rest.toInt();
        } else if (key == "error") {
            run->error = text;
        }
    }
}

} // namespace

DriverRun drive(const QStringList &options, const QList<QByteArray> &arguments, int boundMs)
{
    return driveProgram(programPath(), options, arguments, boundMs);
}

DriverRun driveProgram(const QString &program, const QStringList &options,
                       const QList<QByteArray> &arguments, int boundMs)
{
    DriverRun run;
    QProcess process;
    start(process, program, options, arguments);
    if (!process.waitForStarted(10000)) {
        run.error = QString::fromLatin1("the driver did not start: ") + process.errorString();
        return run;
    }
    // The bound starts once the process is up; the wait for the start has its own ten seconds.
    if (!process.waitForFinished(boundMs)) {
        // TERM first: the driver then ends its window system and the program too.
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
        run.error = QString::fromLatin1("the driver did not finish within %1 s").arg(boundMs / 1000);
        return run;
    }
    run.finished = true;
    run.driverStatus = process.exitCode();
    run.output = process.readAllStandardOutput();
    read(&run);
    const QByteArray own = process.readAllStandardError();
    // Added after read(), so that the driver's own messages cannot be taken for keys.
    if (!own.isEmpty())
        run.output += "\n(driver's standard error)\n" + own;
    return run;
}

DriverRun drive(const QStringList &options, const QStringList &arguments, int boundMs)
{
    QList<QByteArray> bytes;
    for (int i = 0; i < arguments.size(); ++i)
        bytes << arguments.at(i).toUtf8();
    return drive(options, bytes, boundMs);
}
