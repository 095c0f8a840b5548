// Waits, finders, element click and key sending of the element helper layer.
#include "platform/portable/helpers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/forced_unwind.h"
#include "platform/portable/input_records.h"

namespace pellix::platform::helpers {

namespace {

// A poll interval that is not a positive number would spin; 10 ms keeps such a wait cheap.
constexpr double kMinimumPoll = 0.01;

double poll_step(double interval) {
    return (std::isfinite(interval) && interval > 0) ? interval : kMinimumPoll;
}

void pause(Backend& b, double seconds) {
    if (std::isfinite(seconds) && seconds > 0) b.clock().sleep(seconds);
}

bool exists_once(Backend& b, const Element& e) {
    try {
        return b.uia().exists(e);
    } catch (const ElementGone&) {
        return false;
    }
}

// Python-style floor division, so that a centre left of or above the primary screen rounds the
// same way as on the positive side.
std::int32_t floor_half(std::int64_t sum) {
    return static_cast<std::int32_t>(sum >= 0 ? sum / 2 : -((-sum + 1) / 2));
}

// Runs `attempt` once, then again every poll step until it succeeds or `max_wait` has passed.
template <class Attempt>
bool poll(Backend& b, double max_wait, double interval, Attempt&& attempt) {
    if (attempt()) return true;
    if (!(max_wait > 0)) return false;
    Clock& clock = b.clock();
    const double deadline = clock.now() + max_wait;
    const double step = poll_step(interval);
    for (;;) {
        const double remaining = deadline - clock.now();
        if (!(remaining > 0)) return false;
        clock.sleep(std::min(step, remaining));
        if (attempt()) return true;
    }
}

}  // namespace

bool exists(Backend& b, const Element& e, double max_wait, double interval) {
    return poll(b, max_wait, interval, [&] { return exists_once(b, e); });
}

bool exists(const Element& e, double max_wait, double interval) {
    return exists(backend(), e, max_wait, interval);
}

Backend& Finder::backend_() const { return via ? *via : backend(); }

std::optional<Element> Finder::search_once() {
    Backend& b = backend_();
    if (scope) return b.uia().find_first(*scope, condition, max_depth);
    // A window sought from the desktop root is a top-level one: searched among the root's
    // children, not through every window's whole subtree (which walks the entire desktop).
    std::optional<int> depth = max_depth;
    if (!depth && condition.control_type == std::optional<Text>(u"WindowControl")) depth = 1;
    return b.uia().find_first(b.uia().desktop_root(), condition, depth);
}

bool Finder::exists(double max_wait, double interval) {
    return poll(backend_(), max_wait, interval, [&] {
        auto hit = search_once();
        if (!hit) return false;
        found_ = std::move(hit);
        return true;
    });
}

std::optional<Element> Finder::element() {
    if (!found_) found_ = search_once();
    return found_;
}

namespace {

// One release in a call of its own: whether SendInput took it.
bool released(Backend& b, const InputRecord& up) {
    try {
        return b.input().send_input({up}) != 0;
    } catch (...) {
        rethrow_if_forced_unwind();
        return false;
    }
}

}  // namespace

void send_all(Backend& b, const std::vector<InputRecord>& records) {
    if (records.empty()) return;
    const std::uint32_t inserted = b.input().send_input(records);
    if (inserted < records.size()) {
        // What went in and was not let go of is let go of, one record a call (a call that inserts
        // part of its records may insert one), before the failure goes up. A release that did not
        // go in is sent once more: a key left down would turn the user's next keys into chords.
        std::size_t held = 0;
        for (const InputRecord& up : releases_for(records, inserted))
            if (!released(b, up) && !released(b, up)) ++held;
        if (inserted > 0) throw InputCutShort(inserted, records.size(), held);
        throw PlatformError("send_input", 0,
                            "SendInput inserted 0 of " + std::to_string(records.size()) + " input events");
    }
}

void send_all(const std::vector<InputRecord>& records) { send_all(backend(), records); }

std::optional<ClientOrigin> client_origin(Backend& b, Handle window) {
    const std::optional<Point> origin = b.windows().client_to_screen(window, Point{0, 0});
    const std::optional<Point> next = b.windows().client_to_screen(window, Point{1, 0});
    if (!origin || !next) return std::nullopt;
    return ClientOrigin{*origin, next->x < origin->x ? -1 : 1};
}

Point element_centre(Backend& b, const Element& e) {
    const auto rect = b.uia().bounding_rectangle(e);
    if (!rect) throw PlatformError("click", 0, "the element has no bounding rectangle");
    return Point{floor_half(std::int64_t{rect->left} + rect->right),
                 floor_half(std::int64_t{rect->top} + rect->bottom)};
}

void require_cursor_at(Backend& b, Point p) {
    const std::optional<Point> at = b.input().cursor_pos();
    if (!at) throw PlatformError("cursor", 0, "the cursor's position could not be read: no click");
    if (at->x != p.x || at->y != p.y) {
        throw PlatformError("cursor", 0,
                            "the cursor is at (" + std::to_string(at->x) + "," + std::to_string(at->y) + "), not at (" +
                                std::to_string(p.x) + "," + std::to_string(p.y) + "): no click");
    }
}

namespace {

void move_cursor(Backend& b, Point p) {
    if (!b.input().set_cursor_pos(p)) throw PlatformError("cursor", 0, "SetCursorPos failed: the cursor was not moved");
}

}  // namespace

void place_cursor(Backend& b, Point p) {
    move_cursor(b, p);
    require_cursor_at(b, p);
}

void place_cursor(Point p) { place_cursor(backend(), p); }

void require_cursor_at(Point p) { require_cursor_at(backend(), p); }

InputRecord absolute_move_record(Backend& b, Point p) {
    constexpr int SM_XVIRTUALSCREEN = 76, SM_YVIRTUALSCREEN = 77, SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79;
    auto& windows = b.windows();
    const std::int64_t left = windows.system_metric(SM_XVIRTUALSCREEN);
    const std::int64_t top = windows.system_metric(SM_YVIRTUALSCREEN);
    const std::int64_t width = windows.system_metric(SM_CXVIRTUALSCREEN);
    const std::int64_t height = windows.system_metric(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) throw PlatformError("cursor", 0, "the virtual desktop's size could not be read: no click");
    // The system takes a normalised coordinate n to origin + n * size / 65536, rounded down: the
    // smallest n that lands on the pixel is its offset * 65536 / size, rounded up.
    const auto normalised = [](std::int64_t offset, std::int64_t size) {
        const std::int64_t scaled = offset * 65536;
        return static_cast<std::int32_t>(scaled >= 0 ? (scaled + size - 1) / size : -((-scaled) / size));
    };
    return mouse_record(MOUSEEVENTF_MOVE_ | MOUSEEVENTF_ABSOLUTE_ | MOUSEEVENTF_VIRTUALDESK_, normalised(p.x - left, width),
                        normalised(p.y - top, height));
}

void act_at(Backend& b, Point p, const std::vector<InputRecord>& actions) {
    require_cursor_at(b, p);
    std::vector<InputRecord> records{absolute_move_record(b, p)};
    records.insert(records.end(), actions.begin(), actions.end());
    try {
        send_all(b, records);
    } catch (const InputCutShort& e) {
        // the move alone went in: nothing was pressed or turned, a plain failure
        if (e.inserted() <= 1) throw PlatformError("send_input", 0, "SendInput inserted the move alone: no click");
        throw;
    }
}

void act_at(Point p, const std::vector<InputRecord>& actions) { act_at(backend(), p, actions); }

std::vector<InputRecord> button_records(bool right) {
    if (right) return {mouse_record(MOUSEEVENTF_RIGHTDOWN_), mouse_record(MOUSEEVENTF_RIGHTUP_)};
    return {mouse_record(MOUSEEVENTF_LEFTDOWN_), mouse_record(MOUSEEVENTF_LEFTUP_)};
}

std::vector<InputRecord> wheel_records(std::int32_t amount) {
    return {mouse_record(MOUSEEVENTF_WHEEL_, 0, 0, static_cast<std::uint32_t>(amount))};
}

void click_at(Backend& b, Point p, bool right) {
    move_cursor(b, p);
    act_at(b, p, button_records(right));   // read back at the point first
}

void click_at(Point p, bool right) { click_at(backend(), p, right); }

void click(Backend& b, const Element& e) { click_at(b, element_centre(b, e)); }

void click(const Element& e) { click(backend(), e); }

void send_keys(Backend& b, const Element& e, const Text& keys, double wait_after) {
    b.uia().set_focus(e);
    send_all(b, parse_key_string(keys));
    pause(b, wait_after);
}

void send_keys(const Element& e, const Text& keys, double wait_after) {
    send_keys(backend(), e, keys, wait_after);
}

void type_keys(Backend& b, const Text& keys, double wait_after) {
    send_all(b, parse_key_string(keys));
    pause(b, wait_after);
}

void type_keys(const Text& keys, double wait_after) { type_keys(backend(), keys, wait_after); }

void type_literal(Backend& b, const std::optional<Element>& e, const Text& text,
                  double wait_after) {
    if (e) b.uia().set_focus(*e);
    send_all(b, literal_records(text));
    pause(b, wait_after);
}

void type_literal(const std::optional<Element>& e, const Text& text, double wait_after) {
    type_literal(backend(), e, text, wait_after);
}

}  // namespace pellix::platform::helpers
