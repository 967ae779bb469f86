// Where the probe's records say the menu is, in Windows' physical pixels, against where Windows
// shows it. Portable C++: the checker and its table test share it; the harness applies the same
// rule (tools/harness/judge.py: windows_factor, placement_verdict) to the same table.
#ifndef KELVAROSTIMBREL_PLACEMENT_H
#define KELVAROSTIMBREL_PLACEMENT_H

#include <string>

namespace placement {

enum class Awareness { Unaware, System, PerMonitor };

struct Rect {
    long x = 0, y = 0, width = 0, height = 0;
};

// One opening, as the checker reads it.
struct Opening {
    bool virtualizes = true;    // Windows scales an unaware or system-aware process; Wine does not
    Awareness awareness = Awareness::Unaware;
    bool qtScales = false;      // Qt scales its own coordinates by the DPI its awareness sees
    int generation = 5;         // Qt's major version: qRound differs for negative halves
    int systemDpi = 96;
    Rect monitor;               // the monitor the menu is on, physical pixels
    int dpi = 96;               // that monitor's
    Rect shown;                 // the menu's window, physical pixels
    long left = 0, top = 0, right = 0, bottom = 0;   // record 2
    long x3 = 0, y3 = 0;                             // record 3's origin
};

bool parseAwareness(const std::string &text, Awareness *out);
const char *awarenessName(Awareness awareness);

// Physical pixels per logical pixel of Qt on the monitor.
double factor(const Opening &o);

long qRound(double value, int generation);

// "agree", or "disagree (...)" naming each record that differs and by how much (the shown
// position less the record's), as the harness words it.
std::string verdict(const Opening &o);

} // namespace placement

#endif
