// The program's window exactly as the program builds it, but with its
// application filter taken off again before the first show: the reference
// that tools/startup.sh compares the program against.
#include <QApplication>

#include "Kelvarostimbrel.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Kelvarostimbrel window;
    qApp->removeEventFilter(&window);
    window.move(100, 100);
    window.show();
    return app.exec();
}
