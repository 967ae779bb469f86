#include <QtTest>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <signal.h>

// Runs the built program with hostile command lines through tools/drive.sh (an X server of its
// own under openbox, one real click on the button, a close through the window manager) and
// checks what each one really does: the toolkit either starts and the menu's records come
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

QString programPath()
{
    return QString::fromLocal8Bit(KELVAROSTIMBREL_PROGRAM);
}

QString driverPath()
{
    return QString::fromLocal8Bit(KELVAROSTIMBREL_DRIVER);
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

// Starts the driver on the program with these arguments. QProcess encodes its arguments from
// QString, which cannot carry invalid UTF-8; then the shell builds them from octal escapes and
// replaces itself with the driver.
void startDriver(QProcess &process, const QList<QByteArray> &arguments)
{
    const QStringList options = QStringList()
            << QString::fromLatin1("--wm") << QString::fromLatin1("--open") << QString::fromLatin1("1")
            << QString::fromLatin1("--close") << QString::fromLatin1("wm")
            << QString::fromLatin1("--timeout") << QString::number(waitBound / 1000)
            // One known codec for the arguments and for the messages that quote them.
            << QString::fromLatin1("--env") << QString::fromLatin1("LC_ALL=C.UTF-8")
            << programPath() << QString::fromLatin1("--");
    bool ascii = true;
    for (int i = 0; i < arguments.size(); ++i)
        ascii = ascii && isAscii(arguments.at(i));

    if (ascii) {
        QStringList list = options;
        for (int i = 0; i < arguments.size(); ++i)
            list << QString::fromLatin1(arguments.at(i).constData(), arguments.at(i).size());
        process.start(driverPath(), list);
        return;
    }
    QByteArray script("exec \"$0\" \"$@\"");
    for (int i = 0; i < arguments.size(); ++i) {
        script += " \"$(printf '";
        const QByteArray &argument = arguments.at(i);
        for (int j = 0; j < argument.size(); ++j)
            script += '\\' + QByteArray::number(static_cast<unsigned char>(argument.at(j)), 8);
        script += "')\"";
    }
    process.start(QString::fromLatin1("/bin/sh"),
                  QStringList() << QString::fromLatin1("-c") << QString::fromLatin1(script)
                                << driverPath() << options);
}

// The driver's lines with this keyword, without it; "stderr" lines keep their bytes.
QList<QByteArray> driverLines(const QByteArray &output, const char *keyword)
{
    const QByteArray prefix = QByteArray(keyword) + ' ';
    QList<QByteArray> found;
    const QList<QByteArray> all = output.split('\n');
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).startsWith(prefix))
            found << all.at(i).mid(prefix.size());
    }
    return found;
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

};

void tst_CommandLine::initTestCase()
{
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    QVERIFY2(QFile::exists(driverPath()), qPrintable(driverPath()));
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

void tst_CommandLine::arguments()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, outcome);
    QFETCH(int, status);
    QFETCH(bool, bySignal);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    QProcess driver;
    startDriver(driver, arguments);
    if (outcome == NotExecuted) {
        // The same command line cannot start anything, the driver included.
        QVERIFY(!driver.waitForStarted(waitBound));
        QCOMPARE(driver.error(), QProcess::FailedToStart);
        return;
    }
    QVERIFY2(driver.waitForStarted(waitBound), qPrintable(driver.errorString()));
    // The driver bounds each of its waits; this bounds them all together.
    if (!driver.waitForFinished(4 * waitBound)) {
        driver.kill();
        driver.waitForFinished(5000);
        QFAIL("the driver did not end within the bound");
    }
    const QByteArray output = driver.readAllStandardOutput();

    const QList<QByteArray> statusLines = driverLines(output, "status");
    QVERIFY2(statusLines.size() == 1, output.constData());
    const int exitStatus = statusLines.at(0).toInt();
    QByteArray standardError;
    const QList<QByteArray> errorLines = driverLines(output, "stderr");
    for (int i = 0; i < errorLines.size(); ++i)
        standardError += errorLines.at(i) + '\n';

    QVERIFY2(sanitizerReport(standardError).isEmpty(), standardError.constData());
    // The shell's status: 128 + the signal that ended the program.
    if (exitStatus > 128) {
        const int signalNumber = exitStatus - 128;
        QVERIFY2(signalNumber != SIGSEGV && signalNumber != SIGBUS && signalNumber != SIGFPE
                 && signalNumber != SIGILL,
                 qPrintable(QString::fromLatin1("ended by signal %1").arg(signalNumber)));
    }
    int triples = 0;
    QString why;
    QVERIFY2(menuRecords(standardError, &triples, &why), qPrintable(why));
    if (outcome == Starts) {
        QVERIFY2(driverLines(output, "error").isEmpty(), output.constData());
        QVERIFY2(!driverLines(output, "window").isEmpty(), output.constData());
        QVERIFY2(driverLines(output, "popup").size() == 1, output.constData());
        QCOMPARE(triples, 1);
        QCOMPARE(exitStatus, 0);
        QCOMPARE(driver.exitCode(), 0);
    } else {
        QVERIFY2(driverLines(output, "window").isEmpty(), output.constData());
        QCOMPARE(triples, 0);
        QCOMPARE(exitStatus, bySignal ? 128 + status : status);
    }
    const QString text = QString::fromUtf8(standardError.constData(), standardError.size());
    for (int i = 0; i < present.size(); ++i)
        QVERIFY2(text.contains(present.at(i)), qPrintable(present.at(i) + QLatin1String(" not in: ") + text));
    for (int i = 0; i < absent.size(); ++i)
        QVERIFY2(!text.contains(absent.at(i)), qPrintable(absent.at(i) + QLatin1String(" in: ") + text));
}

QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
