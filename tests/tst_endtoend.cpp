#include <QtTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <qmath.h>
#if QT_VERSION >= 0x050000
#include <QRegularExpression>
#else
#include <QRegExp>
#endif

// The real program, driven by tools/drive.sh in X servers of its own: real clicks, the X
// server's own idea of where the windows are, and the program's real standard error.

#ifndef KELVAROSTIMBREL_PROGRAM
#error "KELVAROSTIMBREL_PROGRAM must name the built program"
#endif
#ifndef KELVAROSTIMBREL_DRIVER
#error "KELVAROSTIMBREL_DRIVER must name tools/drive.sh"
#endif

namespace {

// Qt 4's debug stream keeps the blank after a record's last item.
#if QT_VERSION >= 0x050000
const char *const lastBlank = "";
#else
const char *const lastBlank = " ";
#endif

// The styles a Qt build has built in: the default one and another.
#if QT_VERSION >= 0x050000
const char *const defaultStyle = "Fusion";
#else
const char *const defaultStyle = "Plastique";
#endif
const char *const otherStyle = "Windows";

struct MenuRecords
{
    QString object;
    QRect geometry;  // record 2: left, top, right, bottom
    QPoint origin;   // record 3: the mapped origin
    QPoint edges3;   // record 3's right and bottom
};

struct Run
{
    Run() : driverStatus(-1), status(-1), framed(false), running(false) {}
    int driverStatus;
    int status;
    QString title;
    QRect window;
    QRect frame;
    bool framed;
    QList<QRect> popups;
    QStringList closed;
    bool running;
    QStringList stdErr;
    QString error;
    QString output;
};

QRect rectFrom(const QString &text)
{
    const QStringList v = text.split(' ');
    if (v.size() != 4)
        return QRect();
    return QRect(v.at(0).toInt(), v.at(1).toInt(), v.at(2).toInt(), v.at(3).toInt());
}

// Runs the driver on the program; every wait inside is bounded, and so is this one.
Run drive(const QStringList &options, const QStringList &programArgs = QStringList())
{
    QStringList arguments = options;
    arguments << QString::fromLocal8Bit(KELVAROSTIMBREL_PROGRAM) << "--" << programArgs;
    QProcess process;
    process.start(QString::fromLocal8Bit(KELVAROSTIMBREL_DRIVER), arguments);
    Run run;
    if (!process.waitForFinished(150000)) {
        // TERM first: the driver then ends its X server and the program too.
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
        run.error = "the driver did not finish";
        return run;
    }
    run.driverStatus = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput())
        + QString::fromLocal8Bit(process.readAllStandardError());
    const QStringList lines = run.output.split('\n');
    foreach (const QString &line, lines) {
        const int space = line.indexOf(' ');
        const QString key = line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1);
        if (key == "title") {
            run.title = rest;
        } else if (key == "window") {
            run.window = rectFrom(rest);
        } else if (key == "frame") {
            run.frame = rectFrom(rest);
            run.framed = true;
        } else if (key == "popup") {
            run.popups.append(rectFrom(rest.section(' ', 1)));
        } else if (key == "closed") {
            run.closed.append(rest.section(' ', 1));
        } else if (key == "running") {
            run.running = rest == "yes";
        } else if (key == "stderr") {
            run.stdErr.append(rest);
        } else if (key == "status") {
            run.status = rest.toInt();
        } else if (key == "error") {
            run.error = rest;
        }
    }
    return run;
}

// Whether line matches pattern as a whole; caps gets the captures (Qt 6 has no QRegExp).
bool wholeMatch(const QString &pattern, const QString &line, QStringList *caps)
{
#if QT_VERSION >= 0x050000
    const QRegularExpression re("\\A(?:" + pattern + ")\\z");
    const QRegularExpressionMatch match = re.match(line);
    if (!match.hasMatch())
        return false;
    *caps = match.capturedTexts();
#else
    QRegExp re(pattern);
    if (!re.exactMatch(line))
        return false;
    *caps = re.capturedTexts();
#endif
    return true;
}

// Splits standard error into record sets; every line must be a record, in the order 1, 2, 3.
bool parseRecords(const QStringList &lines, QList<MenuRecords> *sets, QString *why)
{
    const QString trail = QString::fromLatin1(lastBlank);
    const QString object = "QMenu\\(0x[0-9a-f]+\\)" + trail;
    const QString edges = "widget_([12]):  (-?\\d+) / (-?\\d+)  -  (-?\\d+) / (-?\\d+)" + trail;
    if (lines.size() % 3 != 0) {
        *why = QString("%1 lines on standard error, not sets of three").arg(lines.size());
        return false;
    }
    for (int i = 0; i < lines.size(); i += 3) {
        QStringList none, second, third;
        if (!wholeMatch(object, lines.at(i), &none)) {
            *why = "not record 1: \"" + lines.at(i) + "\"";
            return false;
        }
        if (!wholeMatch(edges, lines.at(i + 1), &second) || second.at(1) != "1") {
            *why = "not record 2: \"" + lines.at(i + 1) + "\"";
            return false;
        }
        if (!wholeMatch(edges, lines.at(i + 2), &third) || third.at(1) != "2") {
            *why = "not record 3: \"" + lines.at(i + 2) + "\"";
            return false;
        }
        MenuRecords set;
        set.object = lines.at(i);
        set.geometry = QRect(QPoint(second.at(2).toInt(), second.at(3).toInt()),
                             QPoint(second.at(4).toInt(), second.at(5).toInt()));
        set.origin = QPoint(third.at(2).toInt(), third.at(3).toInt());
        set.edges3 = QPoint(third.at(4).toInt(), third.at(5).toInt());
        sets->append(set);
    }
    return true;
}

// Device pixels from the toolkit's logical ones: Qt scales origins and sizes and rounds each to
// the nearest integer (qRound; halves of these positive values go up).
int scaled(int logical, double factor)
{
    return qFloor(logical * factor + 0.5);
}

QRect scaled(const QRect &logical, double factor)
{
    return QRect(scaled(logical.x(), factor), scaled(logical.y(), factor),
                 scaled(logical.width(), factor), scaled(logical.height(), factor));
}

QString rectText(const QRect &r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QByteArray pixels(const QString &png)
{
    QProcess convert;
    convert.start("convert", QStringList() << png << "rgb:-");
    if (!convert.waitForFinished(30000))
        return QByteArray();
    return convert.readAllStandardOutput();
}

enum Placement { Below, Above, LeftHalf, OneScreen };

} // namespace

Q_DECLARE_METATYPE(Placement)

// Fails the current test with the driver's whole output when it could not do its part.
#define VERIFY_DRIVEN(run) \
    QVERIFY2((run).error.isEmpty() && (run).driverStatus == (run).status, \
             qPrintable((run).error + "\n" + (run).output))

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void window_data();
    void window();
    void menuGeometry_data();
    void menuGeometry();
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
    Run reference;
};

QString tst_EndToEnd::shotPath(const QString &name) const
{
    return shotDir + '/' + name + ".png";
}

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(QString::fromLocal8Bit(KELVAROSTIMBREL_PROGRAM)), KELVAROSTIMBREL_PROGRAM);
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
    const Run run = drive(options << "--open" << "0");
    VERIFY_DRIVEN(run);
    QCOMPARE(run.title, QString("Kelvarostimbrel"));
    // The window's own Show event is no menu's: nothing is written.
    QCOMPARE(run.stdErr, QStringList());
    if (!run.framed) {
        // No window manager: the client window's top-left corner is at (100, 100).
        QCOMPARE(run.window.topLeft(), QPoint(100, 100));
        return;
    }
    // Under openbox the frame (title bar, borders) sits around the client, and it is not at
    // (100, 100).
    QVERIFY2(run.frame.contains(run.window) && run.frame != run.window, qPrintable(run.output));
#if QT_VERSION >= 0x050000
    // Measured with Qt 5 and 6: the xcb plugin asks for the client's top-left corner at
    // (100, 100); the frame goes up and left by the decoration's size (99,80 with openbox's
    // default theme).
    QCOMPARE(run.window.topLeft(), QPoint(100, 100));
    QVERIFY(run.frame.topLeft() != QPoint(100, 100));
#else
    // Qt 4 asks the window manager through its own gravity rules: either corner may be the
    // one at (100, 100) (not measured on this machine).
    QVERIFY2(run.window.topLeft() == QPoint(100, 100) || run.frame.topLeft() == QPoint(100, 100),
             qPrintable(run.output));
#endif
}

void tst_EndToEnd::menuGeometry_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("factor");
    QTest::addColumn<Placement>("placement");

    const QStringList wm = QStringList() << "--wm";
    const QStringList none;
    QTest::newRow("default screen") << wm << none << 1.0 << Below;
    QTest::newRow("no window manager") << none << none << 1.0 << Below;
    // The window is always at (100, 100): 170 lines leave no room below the button.
    QTest::newRow("small screen, opens upwards")
        << (QStringList(wm) << "--screen" << "640x170") << none << 1.0 << Above;
    // Screen 0 ends at x = 320, inside the button (the window starts at 100 and the button is
    // its last control, more than 100 pixels wide; the driver clicks right of 320).
    QStringList twoScreens = QStringList(wm) << "--screen" << "320x600" << "--xinerama" << "640x600";
#if QT_VERSION >= 0x050000 && QT_VERSION < 0x060000
    // Qt 5 reads RandR outputs, not monitors; without RandR it asks Xinerama, which the server
    // answers from the same two monitors.
    twoScreens << "--env" << "QT_XCB_NO_XRANDR=1";
#endif
    QTest::newRow("two screens, button across the boundary") << twoScreens << none << 1.0 << OneScreen;
#if QT_VERSION >= 0x050600
    QTest::newRow("QT_SCALE_FACTOR=1.5")
        << (QStringList(wm) << "--env" << "QT_SCALE_FACTOR=1.5") << none << 1.5 << Below;
    QTest::newRow("QT_SCALE_FACTOR=2")
        << (QStringList(wm) << "--env" << "QT_SCALE_FACTOR=2") << none << 2.0 << Below;
#endif
    QTest::newRow("-reverse") << wm << (QStringList() << "-reverse") << 1.0 << LeftHalf;
}

// The X server's geometry of the menu against the records, in every scenario of tools/report.sh.
void tst_EndToEnd::menuGeometry()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, arguments);
    QFETCH(double, factor);
    QFETCH(Placement, placement);

    const Run run = drive(options, arguments);
    VERIFY_DRIVEN(run);
    QList<MenuRecords> sets;
    QString why;
    QVERIFY2(parseRecords(run.stdErr, &sets, &why), qPrintable(why + "\n" + run.output));
    QCOMPARE(sets.size(), 1);
    QCOMPARE(run.popups.size(), 1);
    const MenuRecords records = sets.first();
    const QRect popup = run.popups.first();

    // Placed at (100, 100) in the toolkit's (logical) pixels.
    QCOMPARE(run.window.topLeft(), QPoint(scaled(100, factor), scaled(100, factor)));
    QCOMPARE(records.edges3, records.geometry.bottomRight());
    QCOMPARE(rectText(popup), rectText(scaled(records.geometry, factor)));
    QCOMPARE(popup.topLeft(), QPoint(scaled(records.origin.x(), factor), scaled(records.origin.y(), factor)));

    switch (placement) {
    case Below:
        QVERIFY2(popup.top() >= run.window.center().y(), qPrintable(run.output));
        break;
    case Above:
        QVERIFY2(popup.top() < run.window.top(), qPrintable(run.output));
        break;
    case LeftHalf:
        QVERIFY2(popup.left() < run.window.center().x(), qPrintable(run.output));
        break;
    case OneScreen:
        QVERIFY2(run.window.left() < 320 && run.window.right() >= 320, qPrintable(run.output));
        QVERIFY2(popup.right() < 320 || popup.left() >= 320, qPrintable(run.output));
        break;
    }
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
    const Run run = drive(options);
    VERIFY_DRIVEN(run);

    QList<MenuRecords> sets;
    QString why;
    QVERIFY2(parseRecords(run.stdErr, &sets, &why), qPrintable(why + "\n" + run.output));
    // Three records for each opening and not one more: choosing an entry writes nothing.
    QCOMPARE(run.stdErr.size(), 3 * count);
    QCOMPARE(run.popups.size(), count);
    QCOMPARE(run.closed.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(run.closed.at(i), choose.isEmpty() ? QString("escape") : choose);
        // The same menu, put at the same place each time.
        QCOMPARE(sets.at(i).object, sets.first().object);
        QCOMPARE(sets.at(i).geometry, sets.first().geometry);
        QCOMPARE(run.popups.at(i), run.popups.first());
    }
    QVERIFY(run.running);
    QCOMPARE(run.status, 0);
}

void tst_EndToEnd::comboListWritesNothing()
{
    const Run run = drive(QStringList() << "--wm" << "--target" << "combo2");
    VERIFY_DRIVEN(run);
    // The list did pop up: under the middle control, not where the button's menu goes.
    QCOMPARE(run.popups.size(), 1);
    const QRect list = run.popups.first();
    QVERIFY2(list.left() < run.window.center().x() && list.right() > run.window.center().x(),
             qPrintable(run.output));
    QCOMPARE(run.stdErr, QStringList());
    QVERIFY(run.running);
    QCOMPARE(run.status, 0);
}

void tst_EndToEnd::closeWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("wmctrl -c") << QString("wm");
    QTest::newRow("Alt+F4") << QString("xdotool-key");
}

void tst_EndToEnd::closeWindow()
{
    QFETCH(QString, how);
    const Run run = drive(QStringList() << "--wm" << "--close" << how);
    VERIFY_DRIVEN(run);
    QCOMPARE(run.stdErr.size(), 3);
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
    const Run run = drive(QStringList() << "--wm" << "--screenshot" << shot, arguments);
    VERIFY_DRIVEN(run);
    QCOMPARE(run.window, reference.window);
    QVERIFY2(run.popups == reference.popups, qPrintable(run.output + reference.output));
    QCOMPARE(run.stdErr.size(), 3);
    QCOMPARE(run.stdErr.mid(1), reference.stdErr.mid(1));
    QCOMPARE(run.status, 0);
    const QByteArray expected = pixels(shotPath("reference"));
    QVERIFY(!expected.isEmpty());
    QVERIFY2(pixels(shot) == expected, "the screen differs from the run without arguments");
}

// -style reaches the toolkit: another style draws the window and the menu differently.
void tst_EndToEnd::style()
{
    const Run own = drive(QStringList() << "--wm" << "--screenshot" << shotPath("style-default"),
                          QStringList() << "-style" << defaultStyle);
    VERIFY_DRIVEN(own);
    const Run other = drive(QStringList() << "--wm" << "--screenshot" << shotPath("style-other"),
                            QStringList() << "-style" << otherStyle);
    VERIFY_DRIVEN(other);
    QCOMPARE(other.stdErr.size(), 3);
    QVERIFY(pixels(shotPath("style-default")) != pixels(shotPath("style-other")));
    // Not only colours: the styles' metrics differ (measured: 291x44 and 297x46 with Qt 6).
    QVERIFY2(own.window.size() != other.window.size() || own.popups != other.popups,
             qPrintable(own.output + other.output));
}

void tst_EndToEnd::withoutDisplay()
{
    const Run run = drive(QStringList() << "--no-display" << "--timeout" << "30");
    // The driver gives up after 30 s and says so in "error".
    VERIFY_DRIVEN(run);
    const QString all = run.stdErr.join("\n");
#if QT_VERSION >= 0x050000
    // The xcb plugin cannot start, and the toolkit aborts.
    QVERIFY2(all.contains("could not connect to display"), qPrintable(all));
    QCOMPARE(run.status, 134);
#else
    QVERIFY2(all.contains("cannot connect to X server"), qPrintable(all));
    QCOMPARE(run.status, 1);
#endif
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
