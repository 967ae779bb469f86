#include <QtTest>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <signal.h>

// Runs the built program with hostile command lines in the test's own X server, under openbox,
// and checks what each one really does: the toolkit either starts and the menu's records come
// out as usual, or refuses with its own message and status. No case may end by SIGSEGV, SIGBUS,
// SIGFPE or SIGILL, and every case ends within a bound.

#if QT_VERSION < 0x050000
Q_DECLARE_METATYPE(QList<QByteArray>)
#endif

namespace {

enum Outcome {
    Starts,     // the window comes up; the menu opens and closes; a close through the WM ends it with 0
    Refused,    // the toolkit gives up before a window exists
    NotExecuted // the kernel refuses the command line (execve fails): the program never runs
};

// Every single wait; generous for the sanitizer build, which starts the toolkit slowly.
const int waitBound = 30000;

QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QByteArray();
    }
    return tool.readAllStandardOutput();
}

QString programPath()
{
    return QString::fromLocal8Bit(KELVAROSTIMBREL_PROGRAM);
}

QList<QByteArray> bytes(const char *a, const char *b = 0, const char *c = 0)
{
    QList<QByteArray> list;
    list << QByteArray(a);
    if (b)
        list << QByteArray(b);
    if (c)
        list << QByteArray(c);
    return list;
}

bool isAscii(const QByteArray &argument)
{
    for (int i = 0; i < argument.size(); ++i) {
        if (static_cast<unsigned char>(argument.at(i)) >= 0x80)
            return false;
    }
    return true;
}

// QProcess encodes its arguments from QString, which cannot carry invalid UTF-8; the shell
// builds those arguments from octal escapes and then replaces itself with the program.
void startProgram(QProcess &process, const QList<QByteArray> &arguments)
{
    bool ascii = true;
    for (int i = 0; i < arguments.size(); ++i)
        ascii = ascii && isAscii(arguments.at(i));

    if (ascii) {
        QStringList list;
        for (int i = 0; i < arguments.size(); ++i)
            list << QString::fromLatin1(arguments.at(i).constData(), arguments.at(i).size());
        process.start(programPath(), list);
        return;
    }
    QByteArray script("exec \"$0\"");
    for (int i = 0; i < arguments.size(); ++i) {
        script += " \"$(printf '";
        const QByteArray &argument = arguments.at(i);
        for (int j = 0; j < argument.size(); ++j)
            script += '\\' + QByteArray::number(static_cast<unsigned char>(argument.at(j)), 8);
        script += "')\"";
    }
    process.start(QString::fromLatin1("/bin/sh"),
                  QStringList() << QString::fromLatin1("-c") << QString::fromLatin1(script)
                                << programPath());
}

// A display name no server here answers: no socket and no lock file for it.
QString unreachableDisplay()
{
    for (int n = 4711; n < 4800; ++n) {
        if (!QFile::exists(QString::fromLatin1("/tmp/.X11-unix/X%1").arg(n))
            && !QFile::exists(QString::fromLatin1("/tmp/.X%1-lock").arg(n)))
            return QString::fromLatin1(":%1").arg(n);
    }
    return QString();
}

QStringList lines(const QByteArray &text)
{
    QStringList result = QString::fromUtf8(text.constData(), text.size()).split(QLatin1Char('\n'));
    for (int i = 0; i < result.size(); ++i) {
        // Qt 4 keeps the blank after a record's last item.
        if (result[i].endsWith(QLatin1Char(' ')))
            result[i].chop(1);
    }
    return result;
}

// Splits "widget_1:  270 / 133  -  402 / 198" into its four numbers, and checks that the line
// is exactly what the toolkit's spaced debug stream writes for them.
bool parseGeometryRecord(const QString &line, const QString &label, int *values)
{
    QStringList items = line.split(QLatin1Char(' '));
    QStringList numbers;
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).isEmpty() && items.at(i) != QLatin1String("/") && items.at(i) != QLatin1String("-")
            && items.at(i) != label)
            numbers << items.at(i);
    }
    if (numbers.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = numbers.at(i).toInt(&ok);
        if (!ok)
            return false;
    }
    const QString expected = QString::fromLatin1("%1  %2 / %3  -  %4 / %5")
            .arg(label).arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
    return line == expected;
}

// The record triples on standard error; false (with a reason) when any is malformed.
bool menuRecords(const QByteArray &standardError, int *triples, QString *why)
{
    const QStringList all = lines(standardError);
    *triples = 0;
    for (int i = 0; i < all.size(); ++i) {
        const QString &line = all.at(i);
        if (line.startsWith(QLatin1String("widget_"))) {
            *why = QString::fromLatin1("geometry record without its object record: ") + line;
            return false;
        }
        if (!line.startsWith(QLatin1String("QMenu(")))
            continue;
        if (!line.startsWith(QLatin1String("QMenu(0x")) || !line.endsWith(QLatin1String(")"))) {
            *why = QString::fromLatin1("malformed object record: ") + line;
            return false;
        }
        if (i + 2 >= all.size()) {
            *why = QString::fromLatin1("incomplete triple after: ") + line;
            return false;
        }
        int first[4];
        int second[4];
        if (!parseGeometryRecord(all.at(i + 1), QString::fromLatin1("widget_1:"), first)
            || !parseGeometryRecord(all.at(i + 2), QString::fromLatin1("widget_2:"), second)) {
            *why = QString::fromLatin1("malformed geometry records: ") + all.at(i + 1)
                    + QLatin1String(" | ") + all.at(i + 2);
            return false;
        }
        if (first[2] != second[2] || first[3] != second[3] || first[2] < first[0] || first[3] < first[1]) {
            *why = QString::fromLatin1("edges do not agree: ") + all.at(i + 1) + QLatin1String(" | ") + all.at(i + 2);
            return false;
        }
        ++*triples;
        i += 2;
    }
    return true;
}

QString sanitizerReport(const QByteArray &standardError)
{
    const char *markers[] = { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" };
    for (unsigned i = 0; i < sizeof markers / sizeof *markers; ++i) {
        if (standardError.contains(markers[i]))
            return QString::fromLatin1(markers[i]);
    }
    return QString();
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();

private:
    QString findWindow(qint64 pid);
    bool windowSize(const QString &window, int *width, int *height);
    void readError(QProcess &process, int milliseconds);

    QByteArray standardError;
};

void tst_CommandLine::initTestCase()
{
    QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "runs in an X server of its own (tests/xvfb.sh -w)");
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    QVERIFY2(!runTool(QString::fromLatin1("wmctrl"), QStringList() << QString::fromLatin1("-m")).isEmpty(),
             "needs a window manager (tests/xvfb.sh -w)");
}

void tst_CommandLine::arguments_data()
{
    QTest::addColumn<QList<QByteArray> >("arguments");
    QTest::addColumn<int>("outcome");
    // Refused: the exit status, or with bySignal the signal that ended it.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("bySignal");
    QTest::addColumn<QStringList>("present"); // on standard error
    QTest::addColumn<QStringList>("absent");  // not on standard error

    const QStringList none;
#if QT_VERSION >= 0x050000
    // Qt 5 and 6 abort through qFatal when no platform plugin can start.
    const int refusedStatus = SIGABRT;
    const bool refusedBySignal = true;
    const QString noPlugin = QString::fromLatin1("no Qt platform plugin could be initialized");
#else
    const int refusedStatus = 1;
    const bool refusedBySignal = false;
#endif

    QTest::newRow("no arguments") << QList<QByteArray>() << int(Starts) << 0 << false << none << none;
    QTest::newRow("empty strings") << bytes("", "", "") << int(Starts) << 0 << false << none << none;

    // The kernel takes at most 128 KiB per argument (MAX_ARG_STRLEN, with its terminating zero):
    // 1 MiB never reaches the program; the largest argument that does is also tried.
    QTest::newRow("one 1 MiB argument") << (QList<QByteArray>() << QByteArray(1024 * 1024, 'x'))
                                        << int(NotExecuted) << 0 << false << none << none;
    QTest::newRow("one 128 KiB - 1 argument") << (QList<QByteArray>() << QByteArray(128 * 1024 - 1, 'x'))
                                              << int(Starts) << 0 << false << none << none;

    QTest::newRow("non-UTF-8 bytes") << bytes("\xff\xfe", "\xc3\x28\x80", "-style\xe9")
                                     << int(Starts) << 0 << false << none << none;

    QList<QByteArray> many;
    for (int i = 0; i < 10000; ++i)
        many << QByteArray::number(i);
    QTest::newRow("10000 arguments") << many << int(Starts) << 0 << false << none << none;

    // The toolkit's options as the last argument, without their values: taken as plain arguments.
    QTest::newRow("-style without value") << bytes("-style") << int(Starts) << 0 << false << none << none;
    QTest::newRow("-display without value") << bytes("-display") << int(Starts) << 0 << false << none << none;
    QTest::newRow("-platform without value") << bytes("-platform") << int(Starts) << 0 << false << none << none;
    QTest::newRow("-style with empty value") << bytes("-style", "") << int(Starts) << 0 << false << none << none;
    // An empty display name means the one in DISPLAY.
    QTest::newRow("-display with empty value") << bytes("-display", "") << int(Starts) << 0 << false << none << none;

#if QT_VERSION >= 0x050000
    QTest::newRow("unknown style") << bytes("-style", "nosuchstyle") << int(Starts) << 0 << false
                                   << (QStringList() << QString::fromLatin1("invalid style override 'nosuchstyle'"))
                                   << none;
    // The name is decoded as UTF-8 (the child's locale is C.UTF-8): each bad byte becomes U+FFFD.
    QTest::newRow("non-UTF-8 style name") << bytes("-style", "\xc0\xaf") << int(Starts) << 0 << false
            << (QStringList() << QString::fromUtf8("invalid style override '\xef\xbf\xbd\xef\xbf\xbd'"))
            << none;
    QTest::newRow("unknown platform")
            << bytes("-platform", "nosuchplatform") << int(Refused) << refusedStatus << refusedBySignal
            << (QStringList() << QString::fromLatin1("Could not find the Qt platform plugin \"nosuchplatform\"")
                              << noPlugin)
            << none;
    // An empty platform name is not "the default": the toolkit looks for a plugin named "".
#if QT_VERSION >= 0x060000
    // Qt 6 says nothing about the missing plugin, only that none could start.
    QTest::newRow("-platform with empty value")
            << bytes("-platform", "") << int(Refused) << refusedStatus << refusedBySignal
            << (QStringList() << noPlugin)
            << (QStringList() << QString::fromLatin1("Could not find the Qt platform plugin"));
#else
    QTest::newRow("-platform with empty value")
            << bytes("-platform", "") << int(Refused) << refusedStatus << refusedBySignal
            << (QStringList() << QString::fromLatin1("Could not find the Qt platform plugin \"\"") << noPlugin)
            << none;
#endif
#else
    // Qt 4 on X11 has no platform plugins and no -platform option: both are plain arguments.
    QTest::newRow("unknown style") << bytes("-style", "nosuchstyle") << int(Starts) << 0 << false << none << none;
    QTest::newRow("non-UTF-8 style name") << bytes("-style", "\xc0\xaf") << int(Starts) << 0 << false
                                          << none << none;
    QTest::newRow("unknown platform") << bytes("-platform", "nosuchplatform") << int(Starts) << 0 << false
                                      << none << none;
    QTest::newRow("-platform with empty value") << bytes("-platform", "") << int(Starts) << 0 << false
                                                << none << none;
#endif

    const QString display = unreachableDisplay();
    QVERIFY2(!display.isEmpty(), "no free display number for the unreachable display");
#if QT_VERSION >= 0x050000
    const QStringList unreachable = QStringList()
            << QString::fromLatin1("could not connect to display %1").arg(display)
            << QString::fromLatin1("Could not load the Qt platform plugin \"xcb\"") << noPlugin;
#else
    const QStringList unreachable = QStringList()
            << QString::fromLatin1("cannot connect to X server %1").arg(display);
#endif
    QTest::newRow("unreachable display") << bytes("-display", display.toLatin1().constData())
                                         << int(Refused) << refusedStatus << refusedBySignal
                                         << unreachable << none;
}

void tst_CommandLine::readError(QProcess &process, int milliseconds)
{
    process.waitForReadyRead(milliseconds);
    standardError += process.readAllStandardError();
}

QString tst_CommandLine::findWindow(qint64 pid)
{
    // --all: xdotool otherwise takes a window that meets any one of the conditions.
    const QByteArray found = runTool(QString::fromLatin1("xdotool"), QStringList()
            << QString::fromLatin1("search") << QString::fromLatin1("--all") << QString::fromLatin1("--onlyvisible")
            << QString::fromLatin1("--pid") << QString::number(pid)
            << QString::fromLatin1("--name") << QString::fromLatin1("^Kelvarostimbrel$"));
    return QString::fromLatin1(found).split(QLatin1Char('\n')).first().trimmed();
}

bool tst_CommandLine::windowSize(const QString &window, int *width, int *height)
{
    const QStringList info = QString::fromLatin1(runTool(QString::fromLatin1("xwininfo"),
            QStringList() << QString::fromLatin1("-id") << window)).split(QLatin1Char('\n'));
    *width = *height = 0;
    for (int i = 0; i < info.size(); ++i) {
        const QString line = info.at(i).trimmed();
        if (line.startsWith(QLatin1String("Width:")))
            *width = line.mid(6).trimmed().toInt();
        else if (line.startsWith(QLatin1String("Height:")))
            *height = line.mid(7).trimmed().toInt();
    }
    return *width > 0 && *height > 0;
}

void tst_CommandLine::arguments()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, outcome);
    QFETCH(int, status);
    QFETCH(bool, bySignal);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1("QT_LOGGING_RULES"), QString::fromLatin1("default.debug=true"));
    environment.insert(QString::fromLatin1("QT_FORCE_STDERR_LOGGING"), QString::fromLatin1("1"));
    // One known codec for the arguments and for the messages that quote them.
    environment.insert(QString::fromLatin1("LC_ALL"), QString::fromLatin1("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    standardError.clear();
    startProgram(process, arguments);

    if (outcome == NotExecuted) {
        QVERIFY(!process.waitForStarted(waitBound));
        QCOMPARE(process.error(), QProcess::FailedToStart);
        return;
    }
    QVERIFY2(process.waitForStarted(waitBound), qPrintable(process.errorString()));
#if QT_VERSION >= 0x050300
    const qint64 pid = process.processId();
#else
    const qint64 pid = process.pid();
#endif

    // Where the toolkit starts: find the window, open the menu, close the menu and then the
    // window through the window manager. Each step stops early when the program has ended;
    // what ended it is checked below.
    QString window;
    int triples = 0;
    QString why;
    QElapsedTimer timer;
    timer.start();
    if (outcome == Starts) {
        while (window.isEmpty() && process.state() == QProcess::Running && timer.elapsed() < waitBound) {
            readError(process, 100);
            window = findWindow(pid);
        }
        int width = 0;
        int height = 0;
        if (!window.isEmpty())
            QVERIFY(windowSize(window, &width, &height));

        // The push button is the row's last control. A click that comes before the window takes
        // input is lost: click again until the records arrive, but not before they could have.
        qint64 lastClick = -waitBound;
        timer.restart();
        while (!window.isEmpty() && triples == 0 && process.state() == QProcess::Running
               && timer.elapsed() < waitBound) {
            if (timer.elapsed() - lastClick > 3000) {
                runTool(QString::fromLatin1("xdotool"), QStringList()
                        << QString::fromLatin1("mousemove") << QString::fromLatin1("--window") << window
                        << QString::number(width - 30) << QString::number(height / 2)
                        << QString::fromLatin1("click") << QString::fromLatin1("1"));
                lastClick = timer.elapsed();
            }
            readError(process, 100);
            QVERIFY2(menuRecords(standardError, &triples, &why), qPrintable(why));
        }

        timer.restart();
        while (triples > 0 && process.state() == QProcess::Running && timer.elapsed() < waitBound) {
            runTool(QString::fromLatin1("xdotool"), QStringList() << QString::fromLatin1("key")
                    << QString::fromLatin1("Escape"));
            runTool(QString::fromLatin1("wmctrl"), QStringList() << QString::fromLatin1("-i")
                    << QString::fromLatin1("-c") << window);
            readError(process, 1000);
        }
    }
    // waitForFinished() is false for a process that has already ended.
    if (process.state() != QProcess::NotRunning
        && !process.waitForFinished(qMax<qint64>(1, waitBound - timer.elapsed()))) {
        process.kill();
        process.waitForFinished(5000);
        QFAIL(qPrintable(QString::fromLatin1("the program did not end within the bound: ")
                         + QString::fromLocal8Bit(standardError)));
    }
    standardError += process.readAllStandardError();

    QVERIFY2(sanitizerReport(standardError).isEmpty(), standardError.constData());
    if (process.exitStatus() == QProcess::CrashExit) {
        const int signalNumber = process.exitCode();
        QVERIFY2(signalNumber != SIGSEGV && signalNumber != SIGBUS && signalNumber != SIGFPE
                 && signalNumber != SIGILL,
                 qPrintable(QString::fromLatin1("ended by signal %1").arg(signalNumber)));
    }
    QVERIFY2(menuRecords(standardError, &triples, &why), qPrintable(why));
    if (outcome == Starts) {
        QVERIFY2(!window.isEmpty(), standardError.constData());
        QVERIFY2(triples > 0, standardError.constData());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    } else {
        QCOMPARE(triples, 0);
        QCOMPARE(process.exitStatus(), bySignal ? QProcess::CrashExit : QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
    }
    const QString text = QString::fromUtf8(standardError.constData(), standardError.size());
    for (int i = 0; i < present.size(); ++i)
        QVERIFY2(text.contains(present.at(i)), qPrintable(present.at(i) + QLatin1String(" not in: ") + text));
    for (int i = 0; i < absent.size(); ++i)
        QVERIFY2(!text.contains(absent.at(i)), qPrintable(absent.at(i) + QLatin1String(" in: ") + text));
}

QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
