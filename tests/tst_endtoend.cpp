#include <QtTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include "driverrun.h"

// The real program, driven by tools/drive.py in X servers of its own: real clicks, the X
// server's own idea of where the windows are, and the program's real standard error. Where the
// menu goes in each scenario, against the records, is the scenario report's part
// (tools/report.py, one CTest entry per scenario).

namespace {

// The styles a Qt build has built in: the default one and another.
#if QT_VERSION >= 0x050000
const char *const defaultStyle = "Fusion";
#else
const char *const defaultStyle = "Plastique";
#endif
const char *const otherStyle = "Windows";

QByteArray pixels(const QString &png)
{
    QProcess convert;
    convert.start("convert", QStringList() << png << "rgb:-");
    if (!convert.waitForFinished(30000))
        return QByteArray();
    return convert.readAllStandardOutput();
}

} // namespace

// Fails the current test with the driver's whole output when it could not do its part or the
// records are not as the program writes them.
#define VERIFY_DRIVEN(run) \
    QVERIFY2((run).clean() && (run).driverStatus == (run).status, qPrintable((run).describe()))

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void window_data();
    void window();
    void openings_data();
    void openings();
    void comboListWritesNothing();
    void closeWindow_data();
    void closeWindow();
    void unknownArguments_data();
    void unknownArguments();
    void style();
    void withoutDisplay();

private:
    QString shotPath(const QString &name) const;
    QString shotDir;
    DriverRun reference;
};

QString tst_EndToEnd::shotPath(const QString &name) const
{
    return shotDir + '/' + name + ".png";
}

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    shotDir = QDir::tempPath() + QString("/tst_endtoend-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(shotDir));
}

void tst_EndToEnd::cleanupTestCase()
{
    QDir dir(shotDir);
    foreach (const QString &file, dir.entryList(QDir::Files))
        dir.remove(file);
    QDir().rmdir(shotDir);
}

void tst_EndToEnd::window_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no window manager") << (QStringList() << "--close" << "kill");
    QTest::newRow("openbox") << (QStringList() << "--wm");
}

void tst_EndToEnd::window()
{
    QFETCH(QStringList, options);
    const DriverRun run = drive(options << "--open" << "0");
    VERIFY_DRIVEN(run);
    QCOMPARE(run.title, QString("Kelvarostimbrel"));
    // The window's own Show event is no menu's: nothing is written.
    QCOMPARE(run.stdErr, QList<QByteArray>());
    if (run.frame.isNull()) {
        // No window manager: the client window's top-left corner is at (100, 100).
        QCOMPARE(run.window.topLeft(), QPoint(100, 100));
        return;
    }
    // Under openbox the frame (title bar, borders) sits around the client.
    QVERIFY2(run.frame.contains(run.window) && run.frame != run.window, qPrintable(run.describe()));
#if QT_VERSION >= QT_VERSION_CHECK(5, 4, 0)
    // Measured with Qt 5.15 and 6: the xcb plugin asks for the client's top-left corner at
    // (100, 100); the frame goes up and left by the decoration's size (99,80 with openbox's
    // default theme).
    QCOMPARE(run.window.topLeft(), QPoint(100, 100));
    QVERIFY(run.frame.topLeft() != QPoint(100, 100));
#else
    // Qt 4 and Qt 5.3 take a top-level window's position as its frame's, as documented for
    // QWidget::pos: the frame's top-left corner is at (100, 100), the client below and right
    // of it (101,120 with openbox's default theme).
    QCOMPARE(run.frame.topLeft(), QPoint(100, 100));
    QVERIFY(run.window.topLeft() != QPoint(100, 100));
#endif
}

void tst_EndToEnd::openings_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("choose");
    QTest::newRow("once, Escape") << 1 << QString();
    QTest::newRow("three times, Escape") << 3 << QString();
    QTest::newRow("once, choose menu entry 2") << 1 << QString("menu entry 2");
}

void tst_EndToEnd::openings()
{
    QFETCH(int, count);
    QFETCH(QString, choose);
    QStringList options = QStringList() << "--wm" << "--open" << QString::number(count);
    if (!choose.isEmpty())
        options << "--choose" << choose;
    const DriverRun run = drive(options);
    VERIFY_DRIVEN(run);

    // Three records for each opening and not one more: choosing an entry writes nothing.
    QVERIFY2(run.reclicked.isEmpty(), qPrintable(run.describe()));
    QCOMPARE(run.openings.size(), count);
    QCOMPARE(run.stdErr.size(), 3 * count);
    QCOMPARE(run.popups.size(), count);
    QCOMPARE(run.closed.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(run.closed.at(i), choose.isEmpty() ? QString("escape") : choose);
        // The same menu, put at the same place each time.
        QCOMPARE(run.openings.at(i).object, run.openings.first().object);
        QCOMPARE(run.openings.at(i).geometry, run.openings.first().geometry);
        // Each opening's records were complete when its popup showed.
        QCOMPARE(run.recordsSeen.at(i), i + 1);
        QCOMPARE(run.popups.at(i), run.popups.first());
    }
    QVERIFY(run.running);
    QCOMPARE(run.status, 0);
}

void tst_EndToEnd::comboListWritesNothing()
{
    const DriverRun run = drive(QStringList() << "--wm" << "--target" << "combo2");
    VERIFY_DRIVEN(run);
    // The list did pop up: under the middle control, not where the button's menu goes.
    QCOMPARE(run.popups.size(), 1);
    const QRect list = run.popups.first();
    QVERIFY2(list.left() < run.window.center().x() && list.right() > run.window.center().x(),
             qPrintable(run.describe()));
    QCOMPARE(run.stdErr, QList<QByteArray>());
    QVERIFY(run.running);
    QCOMPARE(run.status, 0);
}

void tst_EndToEnd::closeWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("wmctrl -c") << QString("wm");
    QTest::newRow("Alt+F4") << QString("key");
}

void tst_EndToEnd::closeWindow()
{
    QFETCH(QString, how);
    const DriverRun run = drive(QStringList() << "--wm" << "--close" << how);
    VERIFY_DRIVEN(run);
    QCOMPARE(run.openings.size(), 1);
    // Closing the last window ends the event loop normally.
    QCOMPARE(run.status, 0);
}

void tst_EndToEnd::unknownArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("words") << (QStringList() << "alpha" << "beta gamma");
    QTest::newRow("options") << (QStringList() << "--no-such-option" << "-x" << "7");
    QTest::newRow("empty") << (QStringList() << "");
}

// Nothing the toolkit does not know changes the window, the menu, the records or the picture.
void tst_EndToEnd::unknownArguments()
{
    QFETCH(QStringList, arguments);
    if (reference.window.isNull()) {
        reference = drive(QStringList() << "--wm" << "--screenshot" << shotPath("reference"));
        VERIFY_DRIVEN(reference);
    }
    const QString shot = shotPath(QTest::currentDataTag());
    const DriverRun run = drive(QStringList() << "--wm" << "--screenshot" << shot, arguments);
    VERIFY_DRIVEN(run);
    QCOMPARE(run.window, reference.window);
    QVERIFY2(run.popups == reference.popups, qPrintable(run.describe() + reference.describe()));
    QCOMPARE(run.openings.size(), 1);
    // The same records but for the menu's address.
    QCOMPARE(run.stdErr.mid(1), reference.stdErr.mid(1));
    QCOMPARE(run.status, 0);
    const QByteArray expected = pixels(shotPath("reference"));
    QVERIFY(!expected.isEmpty());
    QVERIFY2(pixels(shot) == expected, "the screen differs from the run without arguments");
}

// -style reaches the toolkit: another style draws the window and the menu differently.
void tst_EndToEnd::style()
{
    const DriverRun own = drive(QStringList() << "--wm" << "--screenshot" << shotPath("style-default"),
                          QStringList() << "-style" << defaultStyle);
    VERIFY_DRIVEN(own);
    const DriverRun other = drive(QStringList() << "--wm" << "--screenshot" << shotPath("style-other"),
                            QStringList() << "-style" << otherStyle);
    VERIFY_DRIVEN(other);
    QCOMPARE(other.openings.size(), 1);
    QVERIFY(pixels(shotPath("style-default")) != pixels(shotPath("style-other")));
    // Not only colours: the styles' metrics differ (measured: 291x44 and 297x46 with Qt 6).
    QVERIFY2(own.window.size() != other.window.size() || own.popups != other.popups,
             qPrintable(own.describe() + other.describe()));
}

void tst_EndToEnd::withoutDisplay()
{
    // The toolkit's own messages are no records: step over them.
    const DriverRun run = drive(QStringList() << "--no-display" << "--lenient" << "--timeout" << "30");
    // The driver gives up after 30 s and says so in "error".
    VERIFY_DRIVEN(run);
    QCOMPARE(run.openings.size(), 0);
    const QString all = run.stdErrLines().join("\n");
#if QT_VERSION >= 0x050000
    // The xcb plugin cannot start, and the toolkit aborts.
    QVERIFY2(all.contains("could not connect to display", Qt::CaseInsensitive), qPrintable(all));
    QCOMPARE(run.status, 134);
#else
    QVERIFY2(all.contains("cannot connect to X server"), qPrintable(all));
    QCOMPARE(run.status, 1);
#endif
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
