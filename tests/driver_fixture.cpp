#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

// Stands in for the program where the driver must fail: built as "Kelvarostimbrel", so the
// driver takes its window for the program's.
//   exit       ends at once with status 3
//   nowindow   runs without ever showing a window
//   nomenu     shows the window's row, but the button has no menu
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("exit"))
        return 3;
    QWidget window;
    if (mode == QLatin1String("nomenu")) {
        QHBoxLayout *layout = new QHBoxLayout(&window);
        layout->addWidget(new QPushButton(QString::fromLatin1("My PushButton")));
        window.setWindowTitle(QString::fromLatin1("Kelvarostimbrel"));
        window.move(100, 100);
        window.show();
    }
    return app.exec();
}
