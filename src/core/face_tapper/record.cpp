// The probe record's tests, the client's menu class, and what the operations share.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "core/face_tapper/parts.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::face_tapper {

namespace {

bool any_entry_contains(const std::vector<Text>& entries, const Text& needle) {
    for (const auto& e : entries)
        if (e.find(needle) != Text::npos) return true;
    return false;
}

bool any_entry_contains_any(const std::vector<Text>& entries, const std::vector<Text>& words) {
    for (const auto& w : words)
        if (any_entry_contains(entries, w)) return true;
    return false;
}

}  // namespace

bool menu_opened(const AvatarProbe& p) { return !p.menu_items.empty(); }

bool has_at(const AvatarProbe& p) { return any_entry_contains(p.menu_items, u"@"); }

bool is_message_menu(const AvatarProbe& p, const Constants& k) {
    return any_entry_contains_any(p.menu_items, k.menu_message_op_keywords);
}

bool is_avatar_menu(const AvatarProbe& p, const Constants& k) {
    if (p.menu_items.empty() || is_message_menu(p, k)) return false;
    if (any_entry_contains_any(p.menu_items, k.menu_avatar_keywords)) return true;
    return has_at(p);
}

bool is_xmenu_class(const std::optional<Text>& cls, const Constants& k) {
    return host::str_strip(cls.value_or(Text())) == k.xmenu_class;
}

std::optional<Point> FaceTapper::last_avatar_point() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_point_;
}

void FaceTapper::set_last_avatar_point(std::optional<Point> p) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_point_ = p;
}

namespace detail {

const host::Logger& logger() {
    static const host::Logger* l = new host::Logger(MODULE_NAME);   // used until process exit
    return *l;
}

Text trimmed(const platform::Prop<Text>& value) { return value ? host::str_strip(*value) : Text(); }

bool exists_now(const std::optional<Element>& e) {
    return e && platform::helpers::exists(*e, 0.0, 0.0);
}

void pause(double seconds) { host::interruptible_sleep(seconds); }

std::int32_t to_coord(double v) {
    const double t = std::trunc(v);
    if (!(t >= static_cast<double>(INT32_MIN) && t <= static_cast<double>(INT32_MAX)))
        throw std::invalid_argument("coordinate must be a finite number within the screen's integer range");
    return static_cast<std::int32_t>(t);
}

namespace {

std::int32_t held(std::int64_t v) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(v, INT32_MAX)));
}

}  // namespace

Point offset_point(Point p, std::int64_t dx, std::int64_t dy) {
    return Point{held(std::int64_t{p.x} + dx), held(std::int64_t{p.y} + dy)};
}

Point keep_inside(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::int64_t x,
                  std::int64_t y, const Constants& k) {
    x = std::max(left + k.probe_margin_h, std::min(x, right - k.probe_margin_h));
    y = std::max(top + k.probe_margin_v, std::min(y, bottom - k.probe_margin_v));
    return Point{held(x), held(y)};
}

}  // namespace detail

}  // namespace pellix::core::face_tapper
