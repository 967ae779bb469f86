/*
 * Puts the window on screen and returns the event loop's exit code.
 */
#include <QApplication>

#include "Kelvarostimbrel.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Kelvarostimbrel window;
    window.move(100, 100);
    window.show();
    return app.exec();
}
