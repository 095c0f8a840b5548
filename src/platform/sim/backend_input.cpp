// Keyboard and mouse input over the simulated desktop.
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/portable/input_records.h"
#include "platform/sim/call.h"
#include "platform/sim/client.h"

namespace pellix::platform::simulated {

namespace {

// A count knob taken once: true while it is above 0, and counted down.
bool take_one(Sim& s, const char* knob) {
    const std::int64_t left = s.knob_i(knob);
    if (left <= 0) return false;
    s.set_knob(knob, JVal(left - 1));
    return true;
}

// A call that only lets go of keys or buttons (what a caller sends after a call cut short).
bool only_releases(const std::vector<InputRecord>& records) {
    constexpr std::uint32_t ups = MOUSEEVENTF_LEFTUP_ | MOUSEEVENTF_RIGHTUP_;
    for (const auto& r : records) {
        if (record_type(r) == INPUT_KEYBOARD_) {
            if (!(record_key_flags(r) & KEYEVENTF_KEYUP_)) return false;
        } else {
            const std::uint32_t f = record_mouse_flags(r);
            if (f == 0 || (f & ~ups) != 0) return false;
        }
    }
    return !records.empty();
}

class SimInput : public Input {
public:
    explicit SimInput(Sim& s) : s_(s) {}

    std::uint32_t send_input(const std::vector<InputRecord>& records) override {
        JList recs;
        for (const auto& r : records) recs.push_back(enc(r));
        return journaled<std::uint32_t>("input", "send_input", {JVal(std::move(recs))}, [&] {
            auto lk = s_.lock();
            for (const auto& r : records)
                if (record_type(r) == INPUT_MOUSE_ && (record_mouse_flags(r) & MOUSEEVENTF_LEFTDOWN_) &&
                    s_.client().refuses_real_click(s_.cursor_))
                    throw PlatformError("send_input", static_cast<std::int64_t>(0x80004005), "the click was refused");
            // The input desktop switched after a press (knob releases_refused): its release
            // inserts nothing, and the key or button stays down.
            if (only_releases(records) && take_one(s_, "releases_refused")) return std::uint32_t{0};
            auto before = keylog_sizes();
            // Another desktop or a higher integrity level in front: SendInput inserts fewer events
            // than given (knob send_input_inserts) and says how many.
            const JVal cap = s_.knob("send_input_inserts");
            std::size_t inserted = records.size();
            if (!cap.is_none()) inserted = std::min(inserted, static_cast<std::size_t>(std::max<std::int64_t>(0, cap.as_int())));
            for (std::size_t i = 0; i < inserted; ++i) {
                const InputRecord& r = records[i];
                if (record_type(r) == INPUT_KEYBOARD_) {
                    std::uint32_t f = record_key_flags(r);
                    bool unicode = (f & KEYEVENTF_UNICODE_) != 0;
                    s_.key_event(record_vk(r), static_cast<char16_t>(record_scan(r)), unicode,
                                 (f & KEYEVENTF_KEYUP_) != 0, false);
                } else if (record_type(r) == INPUT_MOUSE_) {
                    std::int32_t data;
                    std::memcpy(&data, r.data() + 16, 4);
                    s_.mouse_input(record_mouse_flags(r), record_mouse_dx(r), record_mouse_dy(r), data);
                }
            }
            report_typed(std::move(before));
            return static_cast<std::uint32_t>(inserted);
        });
    }

    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) override {
        journaled<void>("input", "keybd_event", {enc(vk), enc(scan), enc(flags), enc(static_cast<std::uint64_t>(extra))}, [&] {
            auto lk = s_.lock();
            auto before = keylog_sizes();
            s_.key_event(vk, 0, false, (flags & KEYEVENTF_KEYUP_) != 0, true);
            report_typed(std::move(before));
        });
    }

    void mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                     std::uintptr_t extra) override {
        journaled<void>("input", "mouse_event", {enc(flags), enc(dx), enc(dy), enc(data), enc(static_cast<std::uint64_t>(extra))}, [&] {
            auto lk = s_.lock();
            s_.mouse_input(flags, dx, dy, data);
        });
    }

    bool set_cursor_pos(Point p) override {
        return journaled<bool>("input", "set_cursor_pos", {enc(p)}, [&] {
            auto lk = s_.lock();
            // Without the input desktop the call fails (knob cursor_moves_refused); a ClipCursor
            // rectangle takes the cursor to its nearest point (knob cursor_clip), and the call
            // succeeds all the same.
            if (take_one(s_, "cursor_moves_refused")) return false;
            s_.cursor_ = s_.clipped(p);
            s_.client().on_cursor_moved(s_.cursor_);
            return true;
        });
    }

    std::optional<Point> cursor_pos() override {
        return journaled<std::optional<Point>>("input", "cursor_pos", {}, [&]() -> std::optional<Point> {
            auto lk = s_.lock();
            return s_.cursor_;
        });
    }

private:
    // The windows open before the call, held: a key of the call may close the window it typed into.
    std::map<Handle, std::pair<WindowRef, std::size_t>> keylog_sizes() {
        std::map<Handle, std::pair<WindowRef, std::size_t>> m;
        for (const auto& [h, w] : s_.windows_) m[h] = {w, w->keylog.size()};
        return m;
    }

    // One `keys_typed` event per window that received text from this call.
    void report_typed(std::map<Handle, std::pair<WindowRef, std::size_t>> before) {
        for (const auto& [h, w] : s_.windows_) before.emplace(h, std::make_pair(w, std::size_t{0}));
        for (const auto& [h, entry] : before) {
            const auto& [w, b] = entry;
            if (w->keylog.size() > b)
                s_.event("keys_typed", {{"window", JVal(static_cast<unsigned long long>(h))},
                                        {"text", JVal(w->keylog.substr(b))}});
        }
    }

    Sim& s_;
};

}  // namespace

Input& sim_input() {
    static auto* i = new SimInput(platform::sim());   // never destroyed, as backend()
    return *i;
}

}  // namespace pellix::platform::simulated
