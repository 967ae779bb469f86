#include <QtTest>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

#include "driverrun.h"

#include <signal.h>

// Runs the built program with hostile command lines through tools/drive.py (an X server of its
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
    // What only newer Qt 5 says: measured, 5.3.2 to 5.7.1 do not, 5.15.8 and 6.4.2 do (5.8 to
    // 5.14 were not built here).
#if QT_VERSION >= QT_VERSION_CHECK(5, 8, 0)
    const QStringList noPlugin = QStringList() << QString::fromLatin1("no Qt platform plugin could be initialized");
    const QStringList loadFailed = QStringList() << QString::fromLatin1("Could not load the Qt platform plugin \"xcb\"");
    const bool warnsOfStyle = true;
#else
    const QStringList noPlugin;
    const QStringList loadFailed;
    const bool warnsOfStyle = false;
#endif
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
            << (warnsOfStyle ? QStringList() << QString::fromLatin1("invalid style override 'nosuchstyle'") : none)
            << none;
    // The name is decoded as UTF-8 (the child's locale is C.UTF-8): each bad byte becomes U+FFFD.
    QTest::newRow("non-UTF-8 style name") << bytes("-style", "\xc0\xaf") << int(Starts) << 0 << false
            << (warnsOfStyle ? QStringList() << QString::fromUtf8("invalid style override '\xef\xbf\xbd\xef\xbf\xbd'")
                             : none)
            << none;
    QTest::newRow("unknown platform")
            << bytes("-platform", "nosuchplatform") << int(Refused) << refusedStatus << refusedBySignal
            << (QStringList() << QString::fromLatin1("Qt platform plugin \"nosuchplatform\"") << noPlugin)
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
            << (QStringList() << QString::fromLatin1("Qt platform plugin \"\"") << noPlugin)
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
            << QString::fromLatin1("could not connect to display %1").arg(display) << loadFailed << noPlugin;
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

    const QStringList options = QStringList()
            << QString::fromLatin1("--wm") << QString::fromLatin1("--open") << QString::fromLatin1("1")
            << QString::fromLatin1("--close") << QString::fromLatin1("wm")
            << QString::fromLatin1("--timeout") << QString::number(waitBound / 1000)
            // The toolkit's warnings are no records: step over them.
            << QString::fromLatin1("--lenient")
            // One known codec for the arguments and for the messages that quote them.
            << QString::fromLatin1("--env") << QString::fromLatin1("LC_ALL=C.UTF-8");
    // The driver bounds each of its waits; this bounds them all together.
    const DriverRun run = drive(options, arguments, 4 * waitBound);
    if (outcome == NotExecuted) {
        // The same command line cannot start anything, the driver included.
        QVERIFY2(!run.finished, qPrintable(run.describe()));
        QVERIFY2(run.error.startsWith(QLatin1String("the driver did not start")), qPrintable(run.error));
        return;
    }
    QVERIFY2(run.finished, qPrintable(run.error));
    QByteArray standardError;
    for (int i = 0; i < run.stdErr.size(); ++i)
        standardError += run.stdErr.at(i) + '\n';

    QVERIFY2(sanitizerReport(standardError).isEmpty(), standardError.constData());
    // The shell's status: 128 + the signal that ended the program.
    if (run.status > 128) {
        const int signalNumber = run.status - 128;
        QVERIFY2(signalNumber != SIGSEGV && signalNumber != SIGBUS && signalNumber != SIGFPE
                 && signalNumber != SIGILL,
                 qPrintable(QString::fromLatin1("ended by signal %1").arg(signalNumber)));
    }
    QVERIFY2(run.broken.isEmpty(), qPrintable(run.describe()));
    if (outcome == Starts) {
        QVERIFY2(run.error.isEmpty(), qPrintable(run.describe()));
        QVERIFY2(!run.window.isNull(), qPrintable(run.describe()));
        QVERIFY2(run.popups.size() == 1, qPrintable(run.describe()));
        QCOMPARE(run.openings.size(), 1);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.driverStatus, 0);
    } else {
        QVERIFY2(run.window.isNull(), qPrintable(run.describe()));
        QCOMPARE(run.openings.size(), 0);
        QCOMPARE(run.status, bySignal ? 128 + status : status);
    }
    const QString text = QString::fromUtf8(standardError.constData(), standardError.size());
    for (int i = 0; i < present.size(); ++i)
        // Case aside: "could not connect" is "Could not connect" in older versions.
        QVERIFY2(text.contains(present.at(i), Qt::CaseInsensitive),
                 qPrintable(present.at(i) + QLatin1String(" not in: ") + text));
    for (int i = 0; i < absent.size(); ++i)
        QVERIFY2(!text.contains(absent.at(i)), qPrintable(absent.at(i) + QLatin1String(" in: ") + text));
}

QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
