// What this Qt makes of the desktop it starts on, as qtdiag says it: the platform plugin and
// each screen's geometry, device pixel ratio and DPI, one line each, for a tester's bug report.
#include <QApplication>
#include <QRect>
#include <QStringList>
#include <QTextStream>
#include <QtGlobal>
#if QT_VERSION >= 0x050000
#include <QGuiApplication>
#include <QScreen>
#else
#include <QDesktopWidget>
#endif
#include <cstdio>

static QString rect(const QRect &r)
{
    return QString::fromLatin1("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    out << "qt " << qVersion() << "\n";
#if QT_VERSION >= 0x050000
    out << "platform " << QGuiApplication::platformName() << "\n";
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen *s = screens.at(i);
        out << "screen " << i << " name " << (s->name().isEmpty() ? QString::fromLatin1("-") : s->name())
            << (s == QGuiApplication::primaryScreen() ? " primary" : "")
            << " geometry " << rect(s->geometry()) << " available " << rect(s->availableGeometry())
            << " dpr " << s->devicePixelRatio() << " logical-dpi " << s->logicalDotsPerInch()
            << " physical-dpi " << s->physicalDotsPerInch() << "\n";
    }
#else
    // Qt 4 has no platform plugins and no device pixel ratio: its screens are the desktop's.
    out << "platform none (Qt 4)\n";
    QDesktopWidget *desktop = QApplication::desktop();
    for (int i = 0; i < desktop->screenCount(); ++i) {
        const QWidget *screen = desktop->screen(i);
        out << "screen " << i << " name -" << (i == desktop->primaryScreen() ? " primary" : "")
            << " geometry " << rect(desktop->screenGeometry(i)) << " available "
            << rect(desktop->availableGeometry(i)) << " dpr 1 logical-dpi " << screen->logicalDpiX()
            << " physical-dpi " << screen->physicalDpiX() << "\n";
    }
#endif
    out.flush();
    return 0;
}
