// The simulated desktop's monitors (knob `monitors`): by default one 1920 x 1080 screen whose work
// area is the whole of it; else a list of monitors, each its rectangle, or its rectangle and its
// work area, the first the primary one. The virtual desktop is the rectangle that holds them all.
#pragma once

#include <optional>
#include <vector>

#include "platform/backend.h"

namespace pellix::platform::simulated {

class Sim;

std::vector<Monitor> monitors(Sim& s);
// The smallest rectangle that holds every monitor.
Rect virtual_screen(Sim& s);
// The monitor that holds the point; none when no monitor does.
std::optional<Monitor> monitor_at(Sim& s, Point p);
// The monitor a window rectangle overlaps most, else the one nearest to it (as MonitorFromWindow).
Monitor monitor_of(Sim& s, const Rect& window);

}  // namespace pellix::platform::simulated
