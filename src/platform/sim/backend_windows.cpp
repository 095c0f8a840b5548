// Windows and window messages over the simulated desktop.
#include <algorithm>

#include "platform/sim/call.h"
#include "platform/sim/client.h"
#include "platform/sim/text_util.h"
#include "platform/sim/input_codes.h"
#include "platform/sim/monitors.h"

namespace pellix::platform::simulated {

namespace {

constexpr std::uint32_t SMTO_ABORTIFHUNG_ = 0x0002;

class SimWindows : public Windows {
public:
    explicit SimWindows(Sim& s) : s_(s) {}

    std::vector<Handle> enum_windows() override {
        return journaled<std::vector<Handle>>("windows", "enum_windows", {}, [&] {
            auto lk = s_.lock();
            return s_.zorder_;
        });
    }

    Text window_text(Handle h, int max_units) override {
        return journaled<Text>("windows", "window_text", {enc(h), JVal(max_units)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w || max_units <= 0) return Text{};
            return w->title.substr(0, static_cast<std::size_t>(max_units - 1));
        });
    }

    Text window_class(Handle h, int max_units) override {
        return journaled<Text>("windows", "window_class", {enc(h), JVal(max_units)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w || max_units <= 0) return Text{};
            return w->cls.substr(0, static_cast<std::size_t>(max_units - 1));
        });
    }

    ThreadPid window_thread_process_id(Handle h) override {
        return journaled<ThreadPid>("windows", "window_thread_process_id", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return ThreadPid{};
            return ThreadPid{w->tid, w->pid};
        });
    }

    std::optional<Rect> window_rect(Handle h) override {
        return journaled<std::optional<Rect>>("windows", "window_rect", {enc(h)}, [&]() -> std::optional<Rect> {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return std::nullopt;
            return w->rect;
        });
    }

    std::optional<Point> screen_to_client(Handle h, Point p) override {
        return journaled<std::optional<Point>>("windows", "screen_to_client", {enc(h), enc(p)},
                                               [&]() -> std::optional<Point> {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return std::nullopt;
            return Point{p.x - w->rect.left, p.y - w->rect.top};
        });
    }

    std::optional<Point> client_to_screen(Handle h, Point p) override {
        return journaled<std::optional<Point>>("windows", "client_to_screen", {enc(h), enc(p)},
                                               [&]() -> std::optional<Point> {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return std::nullopt;
            return Point{p.x + w->rect.left, p.y + w->rect.top};
        });
    }

    Handle window_from_point(Point p) override {
        return journaled<Handle>("windows", "window_from_point", {enc(p)}, [&] {
            auto lk = s_.lock();
            auto w = s_.window_at(p);
            return w ? w->handle : Handle(0);
        });
    }

    Handle root_ancestor(Handle h) override {
        return journaled<Handle>("windows", "root_ancestor", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            return w ? w->handle : Handle(0);
        });
    }

    bool is_window(Handle h) override {
        return journaled<bool>("windows", "is_window", {enc(h)}, [&] {
            auto lk = s_.lock();
            return static_cast<bool>(live(h));
        });
    }

    bool is_iconic(Handle h) override {
        return journaled<bool>("windows", "is_iconic", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            return w && w->iconic;
        });
    }

    bool is_window_visible(Handle h) override {
        return journaled<bool>("windows", "is_window_visible", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            return w && w->visible;
        });
    }

    bool show_window(Handle h, int cmd) override {
        return journaled<bool>("windows", "show_window", {enc(h), JVal(cmd)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            bool was_visible = w->visible;
            switch (cmd) {
                case 0: s_.set_window_visible(w, false); break;                      // SW_HIDE
                case 9:                                                              // SW_RESTORE
                    if (w->iconic && w->pid == kClientPid) s_.client().on_restored(w);
                    w->iconic = false;
                    w->visible = true;
                    break;
                case 6: case 2: case 7: w->iconic = true; break;                     // minimise
                default: w->visible = true; break;                                   // SW_SHOW...
            }
            return was_visible;
        });
    }

    bool set_window_pos(Handle h, Handle after, int x, int y, int cx, int cy, std::uint32_t flags) override {
        return journaled<bool>("windows", "set_window_pos",
                               {enc(h), enc(after), JVal(x), JVal(y), JVal(cx), JVal(cy), enc(flags)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            constexpr std::uint32_t NOSIZE = 0x1, NOMOVE = 0x2, NOZORDER = 0x4;
            Rect r = w->rect;
            if (!(flags & NOMOVE)) {
                int width = r.right - r.left, height = r.bottom - r.top;
                r = Rect{x, y, x + width, y + height};
            }
            if (!(flags & NOSIZE)) r.right = r.left + cx, r.bottom = r.top + cy;
            if (!(r == w->rect)) s_.set_window_rect(w, r);
            if (!(flags & NOZORDER)) {
                if (after == kHwndTopmost) s_.set_window_topmost(w, true);
                else if (after == kHwndNoTopmost) s_.set_window_topmost(w, false);
                else if (after == 0) s_.set_window_topmost(w, w->topmost);   // HWND_TOP: raise
            }
            return true;
        });
    }

    bool move_window(Handle h, int x, int y, int wd, int ht, bool repaint) override {
        return journaled<bool>("windows", "move_window", {enc(h), JVal(x), JVal(y), JVal(wd), JVal(ht), JVal(repaint)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            s_.set_window_rect(w, Rect{x, y, x + wd, y + ht});
            return true;
        });
    }

    Handle foreground_window() override {
        return journaled<Handle>("windows", "foreground_window", {}, [&] {
            auto lk = s_.lock();
            return s_.foreground_;
        });
    }

    bool set_foreground_window(Handle h) override {
        return journaled<bool>("windows", "set_foreground_window", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            bool ok = s_.request_foreground(w, thread_sim_id(), true);
            if (ok) s_.client().on_foreground_request(w);
            return ok;
        });
    }

    bool bring_window_to_top(Handle h) override {
        return journaled<bool>("windows", "bring_window_to_top", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            s_.set_window_topmost(w, w->topmost);   // raises within its band
            return true;
        });
    }

    Handle set_active_window(Handle h) override {
        return journaled<Handle>("windows", "set_active_window", {enc(h)}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return Handle(0);
            Handle prev = s_.foreground_;
            std::string policy = s_.knob_s("foreground_policy");
            bool ok = policy == "open";
            if (!ok && policy != "locked") {
                auto fg = s_.window(prev);
                std::uint32_t me = thread_sim_id();
                std::uint32_t fg_tid = fg && fg->alive ? fg->tid : 0;
                ok = fg_tid == me;
                for (const auto& [a, b] : s_.attachments_)
                    if ((a == me && b == fg_tid) || (a == fg_tid && b == me)) ok = true;
            }
            if (!ok) return Handle(0);
            s_.request_foreground(w, thread_sim_id(), false);
            return prev == 0 ? w->handle : prev;
        });
    }

    bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) override {
        return journaled<bool>("windows", "attach_thread_input", {enc(from), enc(to), JVal(attach)}, [&] {
            auto lk = s_.lock();
            if (to == 0 || from == to || from == 0) return false;
            auto& v = s_.attachments_;
            auto pair = std::make_pair(from, to);
            if (attach) {
                if (std::find(v.begin(), v.end(), pair) == v.end()) v.push_back(pair);
            } else {
                auto it = std::find(v.begin(), v.end(), pair);
                if (it == v.end()) return false;
                v.erase(it);
            }
            return true;
        });
    }

    // The stand-in's calls never wait for another thread: made here, on the caller's.
    bool run_bounded(const std::function<void()>& calls, double) override {
        calls();
        return true;
    }

    std::int32_t system_metric(int index) override {
        return journaled<std::int32_t>("windows", "system_metric", {JVal(index)}, [&] {
            constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_XVIRTUALSCREEN = 76, SM_YVIRTUALSCREEN = 77,
                          SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79;
            const Rect primary = monitors(s_).front().area;
            const Rect all = virtual_screen(s_);
            switch (index) {
            case SM_CXSCREEN: return primary.right - primary.left;
            case SM_CYSCREEN: return primary.bottom - primary.top;
            case SM_XVIRTUALSCREEN: return all.left;
            case SM_YVIRTUALSCREEN: return all.top;
            case SM_CXVIRTUALSCREEN: return all.right - all.left;
            case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
            default: return 0;
            }
        });
    }

    std::optional<Monitor> monitor_of_window(Handle h) override {
        return journaled<std::optional<Monitor>>("windows", "monitor_of_window", {enc(h)}, [&]() -> std::optional<Monitor> {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return std::nullopt;
            return monitor_of(s_, w->rect);
        });
    }

    std::optional<Monitor> monitor_at(Point p) override {
        return journaled<std::optional<Monitor>>("windows", "monitor_at", {enc(p)},
                                                 [&] { return simulated::monitor_at(s_, p); });
    }

    bool post_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) override {
        return journaled<bool>("windows", "post_message", {enc(h), enc(msg), enc(wp), enc(static_cast<std::int64_t>(lp))}, [&] {
            auto lk = s_.lock();
            auto w = live(h);
            if (!w) return false;
            std::weak_ptr<Window> weak = w;
            s_.clock().schedule(s_.knob_d("post_latency"), [this, weak, msg, wp, lp] {
                auto lk2 = s_.lock();
                auto win = weak.lock();
                if (!win || !win->alive) return;
                if (win->hung) win->held.emplace_back(msg, wp, lp);
                else s_.handle_message(win, msg, wp, lp, true);
            });
            return true;
        });
    }

    SendResult send_message_timeout(Handle h, std::uint32_t msg, WParam wp, const MsgArg& lp, std::uint32_t flags,
                                    std::uint32_t timeout_ms) override {
        return journaled<SendResult>("windows", "send_message_timeout",
                                     {enc(h), enc(msg), enc(wp), enc(lp), enc(flags), enc(timeout_ms)}, [&] {
            double wait = 0;
            {
                auto lk = s_.lock();
                if (h == kHwndBroadcast) {
                    if (msg == WM_SETTINGCHANGE_) s_.settingchange_.push_back(lp.text.value_or(Text{}));
                    return SendResult{true, 0};
                }
                auto w = live(h);
                if (!w) return SendResult{false, 0};
                if (!w->hung) {
                    s_.handle_message(w, msg, wp, lp.value, false);
                    return SendResult{true, 0};
                }
                if ((flags & SMTO_ABORTIFHUNG_) && s_.knob_b("hung_detect")) return SendResult{false, 0};
                wait = timeout_ms / 1000.0;
            }
            // a hung window: the call gives up after its time-out (no lock held while waiting). A
            // sleep: the driving thread advances virtual time by it, any other thread waits for it.
            s_.clock().sleep(wait);
            return SendResult{false, 0};
        });
    }

    LResult send_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) override {
        return journaled<LResult>("windows", "send_message", {enc(h), enc(msg), enc(wp), enc(static_cast<std::int64_t>(lp))}, [&] {
            for (;;) {
                {
                    auto lk = s_.lock();
                    auto w = live(h);
                    if (!w) return LResult(0);
                    if (!w->hung) {
                        s_.handle_message(w, msg, wp, lp, false);
                        return LResult(0);
                    }
                }
                s_.clock().sleep(0.01);   // blocks while the window does not answer
            }
        });
    }

private:
    WindowRef live(Handle h) {
        auto it = s_.windows_.find(h);
        if (it == s_.windows_.end() || !it->second->alive) return nullptr;
        return it->second;
    }

    Sim& s_;
};

}  // namespace

Windows& sim_windows() {
    static auto* w = new SimWindows(platform::sim());   // never destroyed, as backend()
    return *w;
}

}  // namespace pellix::platform::simulated
