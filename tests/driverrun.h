#ifndef DRIVERRUN_H
#define DRIVERRUN_H

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// One run of the real program through tools/drive.py, read back from the driver's output.
// The driver reads the records; this reads only what the driver says of them.

struct Opening
{
    QRect geometry;  // record 2: left, top, right, bottom
    QPoint origin;   // record 3: the mapped origin
    QPoint edges3;   // record 3's right and bottom
    QString object;  // record 1
};

struct DriverRun
{
    DriverRun();

    bool finished;      // the driver ended within the bound
    int driverStatus;   // its exit status: the program's, or 125 when the driver failed
    int status;         // the program's exit status (128 + N: signal N)
    QString system;
    QString title;
    QRect window;
    QRect frame;        // null without a window manager
    QList<QRect> popups;
    QList<int> recordsSeen;
    QList<int> reclicked;  // openings whose first click was lost (the toolkit's menu wrote, but never showed)
    QStringList closed;
    bool running;
    QList<Opening> openings;
    QStringList broken; // how the records on standard error are not as written
    QList<QByteArray> stdErr;  // as-is
    QString error;
    QByteArray output;  // everything the driver printed

    // The driver did its part and the records are well-formed.
    bool clean() const { return finished && error.isEmpty() && broken.isEmpty(); }
    QStringList stdErrLines() const;
    QString describe() const { return QString::fromUtf8(output.constData(), output.size()); }
};

// Runs the driver with these options on the built program and these program arguments (bytes
// as they are, not necessarily UTF-8). boundMs bounds the whole run.
DriverRun drive(const QStringList &options, const QList<QByteArray> &arguments = QList<QByteArray>(),
                int boundMs = 150000);
DriverRun drive(const QStringList &options, const QStringList &arguments, int boundMs = 150000);
// The same for another program.
DriverRun driveProgram(const QString &program, const QStringList &options,
                       const QList<QByteArray> &arguments, int boundMs);

QString programPath();
QString driverPath();

#endif // DRIVERRUN_H
