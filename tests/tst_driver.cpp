#include <QtTest>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>

#include "driverrun.h"

// The driver's own contract: when it cannot do its part it says so in one "error" line naming
// what failed and exits with 125, within its bound, leaving no process and no file behind
// outside the folders it was given.

#ifndef KELVAROSTIMBREL_FIXTURE
#error "KELVAROSTIMBREL_FIXTURE must name the stand-in program"
#endif

namespace {

const int driverFailed = 125;

// The processes whose environment carries the marker: the driver hands its environment on to
// everything it starts (the window system, the window manager, the program).
QStringList processesWith(const QByteArray &marker)
{
    QStringList found;
    const QStringList pids = QDir(QString::fromLatin1("/proc")).entryList(QDir::Dirs);
    for (int i = 0; i < pids.size(); ++i) {
        QFile environ(QString::fromLatin1("/proc/%1/environ").arg(pids.at(i)));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(marker))
            found << pids.at(i);
    }
    return found;
}

} // namespace

class tst_Driver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void failures_data();
    void failures();
    void pathsWithSpaces();

private:
    QString scratch;
};

void tst_Driver::initTestCase()
{
    scratch = QDir::tempPath() + QString::fromLatin1("/tst_driver %1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(scratch));
}

void tst_Driver::cleanupTestCase()
{
    // Two levels: the scratch folder and "a folder" in it (QDir::removeRecursively is Qt 5).
    QDir dir(scratch);
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (int i = 0; i < folders.size(); ++i) {
        QDir folder(dir.filePath(folders.at(i)));
        const QStringList files = folder.entryList(QDir::Files);
        for (int j = 0; j < files.size(); ++j)
            folder.remove(files.at(j));
        dir.rmdir(folders.at(i));
    }
    const QStringList files = dir.entryList(QDir::Files);
    for (int i = 0; i < files.size(); ++i)
        dir.remove(files.at(i));
    QDir().rmdir(scratch);
}

void tst_Driver::failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");  // the start of the "error" line
    QTest::addColumn<int>("status");     // the program's, -1: not started

    const QString real = programPath();
    const QString fixture = QString::fromLocal8Bit(KELVAROSTIMBREL_FIXTURE);
    const QStringList quick = QStringList() << QString::fromLatin1("--timeout") << QString::fromLatin1("3");
    QTest::newRow("screenshot into a missing folder")
        << real << (QStringList(quick) << QString::fromLatin1("--screenshot") << QString::fromLatin1("/nonexistent/x.png"))
        << QString() << QString::fromLatin1("drive: no such folder for the screenshot: /nonexistent") << -1;
    QTest::newRow("unwritable screenshot")
        << real << (QStringList(quick) << QString::fromLatin1("--screenshot") << QString::fromLatin1("/proc/nope.png"))
        << QString() << QString::fromLatin1("import: exit status") << 143;
    QTest::newRow("no such program")
        << scratch + QString::fromLatin1("/missing") << quick << QString()
        << QString::fromLatin1("drive: no such program") << -1;
    QTest::newRow("program exits at once")
        << fixture << quick << QString::fromLatin1("exit")
        << QString::fromLatin1("the program ended while waiting for the program's window") << 3;
    QTest::newRow("program never maps a window")
        << fixture << quick << QString::fromLatin1("nowindow")
        << QString::fromLatin1("timed out after 3s waiting for the program's window") << 143;
    QTest::newRow("program never opens a menu")
        << fixture << quick << QString::fromLatin1("nomenu")
        << QString::fromLatin1("timed out after 3s waiting for popup 1") << 143;
    QTest::newRow("a tool that is not there")
        << real << (QStringList(quick) << QString::fromLatin1("--wrap") << scratch + QString::fromLatin1("/no-such-wrapper"))
        << QString() << QString::fromLatin1("no-such-wrapper: No such file or directory") << -1;
}

void tst_Driver::failures()
{
    QFETCH(QString, program);
    QFETCH(QStringList, options);
    QFETCH(QString, mode);
    QFETCH(QString, error);
    QFETCH(int, status);

    // A marker in the environment finds whatever the driver left running.
    const QByteArray marker = "tst_driver-" + QByteArray::number(QCoreApplication::applicationPid())
            + '-' + QByteArray(QTest::currentDataTag()).replace(' ', '-');
    QList<QByteArray> arguments;
    if (!mode.isEmpty())
        arguments << mode.toLatin1();
    qputenv("KELVAROSTIMBREL_TEST_MARK", marker);
    QElapsedTimer clock;
    clock.start();
    const DriverRun run = driveProgram(program, options, arguments, 60000);
    qputenv("KELVAROSTIMBREL_TEST_MARK", QByteArray());
    QVERIFY2(run.finished, qPrintable(run.error));
    QVERIFY2(clock.elapsed() < 30000, "the driver took longer than its bounds allow");
    QCOMPARE(run.driverStatus, driverFailed);
    QVERIFY2(run.error.startsWith(error), qPrintable(run.describe()));
    QCOMPARE(run.output.count("\nerror "), 1);
    QCOMPARE(run.status, status);
    const QStringList left = processesWith(marker);
    QVERIFY2(left.isEmpty(), qPrintable("processes outlived the driver: " + left.join(" ")));
    QVERIFY2(!QFile::exists(QString::fromLatin1("/x.png")), "wrote outside the folders it was given");
}

// A program and a screenshot in folders whose names have spaces.
void tst_Driver::pathsWithSpaces()
{
    const QString folder = scratch + QString::fromLatin1("/a folder");
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QString::fromLatin1("/Kelvarostimbrel");
    QFile::remove(program);
    QVERIFY(QFile::copy(programPath(), program));
    // A relocated Qt's qt.conf goes with the program.
    const QString conf = QFileInfo(programPath()).absolutePath() + QString::fromLatin1("/qt.conf");
    QFile::remove(folder + QString::fromLatin1("/qt.conf"));
    if (QFile::exists(conf))
        QVERIFY(QFile::copy(conf, folder + QString::fromLatin1("/qt.conf")));
    const QString shot = folder + QString::fromLatin1("/the menu.png");
    const DriverRun run = driveProgram(program, QStringList() << QString::fromLatin1("--wm")
                                       << QString::fromLatin1("--screenshot") << shot,
                                       QList<QByteArray>(), 60000);
    QVERIFY2(run.clean(), qPrintable(run.describe()));
    QCOMPARE(run.openings.size(), 1);
    QCOMPARE(run.status, 0);
    QVERIFY(QFileInfo(shot).size() > 0);
}

QTEST_MAIN(tst_Driver)
#include "tst_driver.moc"
