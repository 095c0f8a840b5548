// The simulated desktop's monitors: the knob `monitors` read into rectangles.
#include "platform/sim/monitors.h"

#include <algorithm>
#include <cstdint>

#include "platform/sim/call.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {

constexpr Rect kScreen{0, 0, 1920, 1080};

std::optional<Rect> rect_of(const JVal& v) {
    const auto* r = jitems(v);
    if (!r || r->size() != 4) return std::nullopt;
    const auto edge = [&](std::size_t i) { return static_cast<std::int32_t>((*r)[i].as_int()); };
    return Rect{edge(0), edge(1), edge(2), edge(3)};
}

bool holds(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

std::int64_t overlap(const Rect& a, const Rect& b) {
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// How far a rectangle lies from another (0 when they touch or overlap), along the larger axis.
std::int64_t distance(const Rect& a, const Rect& b) {
    const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
    const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
    return std::max(dx, dy);
}

}  // namespace

std::vector<Monitor> monitors(Sim& s) {
    std::vector<Monitor> out;
    const JVal knob = s.knob("monitors");
    if (const auto* list = jitems(knob)) {
        for (const JVal& m : *list) {
            if (auto area = rect_of(m)) {
                out.push_back(Monitor{*area, *area});
            } else if (const auto* pair = jitems(m); pair && pair->size() == 2) {
                const auto a = rect_of((*pair)[0]), w = rect_of((*pair)[1]);
                if (a && w) out.push_back(Monitor{*a, *w});
            }
        }
    }
    if (out.empty()) out.push_back(Monitor{kScreen, kScreen});
    return out;
}

Rect virtual_screen(Sim& s) {
    const std::vector<Monitor> all = monitors(s);
    Rect r = all.front().area;
    for (const Monitor& m : all) {
        r.left = std::min(r.left, m.area.left);
        r.top = std::min(r.top, m.area.top);
        r.right = std::max(r.right, m.area.right);
        r.bottom = std::max(r.bottom, m.area.bottom);
    }
    return r;
}

std::optional<Monitor> monitor_at(Sim& s, Point p) {
    for (const Monitor& m : monitors(s))
        if (holds(m.area, p)) return m;
    return std::nullopt;
}

Monitor monitor_of(Sim& s, const Rect& window) {
    const std::vector<Monitor> all = monitors(s);
    const Monitor* best = &all.front();
    for (const Monitor& m : all)
        if (overlap(m.area, window) > overlap(best->area, window)) best = &m;
    if (overlap(best->area, window) > 0) return *best;
    for (const Monitor& m : all)
        if (distance(m.area, window) < distance(best->area, window)) best = &m;
    return *best;
}

}  // namespace pellix::platform::simulated
