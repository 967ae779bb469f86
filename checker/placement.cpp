#include "placement.h"

#include <cmath>
#include <cstdio>

namespace placement {

bool parseAwareness(const std::string &text, Awareness *out)
{
    if (text == "unaware")
        *out = Awareness::Unaware;
    else if (text == "system")
        *out = Awareness::System;
    else if (text == "per-monitor")
        *out = Awareness::PerMonitor;
    else
        return false;
    return true;
}

const char *awarenessName(Awareness awareness)
{
    switch (awareness) {
    case Awareness::Unaware: return "unaware";
    case Awareness::System: return "system";
    case Awareness::PerMonitor: return "per-monitor";
    }
    return "?";
}

double factor(const Opening &o)
{
    // Windows stretches an unaware process from 96 dpi and a system-aware one from the system's
    // DPI to the monitor's; a per-monitor aware one sees physical pixels.
    double windows = 1.0;
    if (o.virtualizes) {
        if (o.awareness == Awareness::Unaware)
            windows = o.dpi / 96.0;
        else if (o.awareness == Awareness::System)
            windows = double(o.dpi) / o.systemDpi;
    }
    // Qt, where it scales, divides by the DPI it is told of.
    double qt = 1.0;
    if (o.qtScales) {
        if (o.awareness == Awareness::PerMonitor)
            qt = o.dpi / 96.0;
        else if (o.awareness == Awareness::System)
            qt = o.systemDpi / 96.0;
    }
    return windows * qt;
}

long qRound(double value, int generation)
{
    if (generation >= 6 && value < 0)
        return -long(std::floor(-value + 0.5));
    return long(std::floor(value + 0.5));
}

namespace {

std::string signedPair(const char *name, long dx, long dy)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s x %+ld, y %+ld", name, dx, dy);
    return text;
}

} // namespace

std::string verdict(const Opening &o)
{
    // The monitor keeps its corner; lengths and offsets from it scale by the factor.
    const double f = factor(o);
    const long mx = o.monitor.x, my = o.monitor.y;
    const long x2 = mx + qRound((o.left - mx) * f, o.generation);
    const long y2 = my + qRound((o.top - my) * f, o.generation);
    const long x3 = mx + qRound((o.x3 - mx) * f, o.generation);
    const long y3 = my + qRound((o.y3 - my) * f, o.generation);
    const long writtenW = o.right - o.left + 1, writtenH = o.bottom - o.top + 1;
    const long w = qRound(writtenW * f, o.generation), h = qRound(writtenH * f, o.generation);

    std::string parts;
    auto add = [&parts](const std::string &part) {
        parts += (parts.empty() ? "" : ", ") + part;
    };
    if (o.shown.x != x2 || o.shown.y != y2)
        add(signedPair("record 2", o.shown.x - x2, o.shown.y - y2));
    if (o.shown.x != x3 || o.shown.y != y3)
        add(signedPair("record 3", o.shown.x - x3, o.shown.y - y3));
    if (o.shown.width != w || o.shown.height != h) {
        char text[160];
        char scaledTo[48] = "";
        if (w != writtenW || h != writtenH)
            std::snprintf(scaledTo, sizeof scaledTo, " (scaled %ldx%ld)", w, h);
        std::snprintf(text, sizeof text, "record 2's size %ldx%ld%s, shown %ldx%ld", writtenW, writtenH, scaledTo,
                      o.shown.width, o.shown.height);
        add(text);
    }
    return parts.empty() ? "agree" : "disagree (" + parts + ")";
}

} // namespace placement
