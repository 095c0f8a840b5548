// A minimal backend for the helper-layer tests: a scripted UI Automation surface, an input log and
// a virtual clock. Interfaces the helpers never touch throw when asked for.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace pellix::testing {

using namespace pellix::platform;

[[noreturn]] inline void unused(const char* op) {
    throw std::logic_error(std::string("fake backend: unexpected call ") + op);
}

struct FakeElement : ElementImpl {
    explicit FakeElement(int id) : id(id) {}
    int id;
};

inline Element fake_element(int id) { return Element(std::make_shared<FakeElement>(id)); }
inline int fake_id(const Element& e) { return static_cast<FakeElement*>(e.impl())->id; }

class FakeClock : public Clock {
public:
    double t = 100.0;
    std::vector<double> sleeps;
    double now() override { return t; }
    double wall_now() override { return t; }
    void sleep(double s) override {
        sleeps.push_back(s);
        if (s > 0) t += s;
    }
};

class FakeUia : public Uia {
public:
    std::vector<std::string>* log = nullptr;
    std::function<bool(const Element&)> on_exists = [](const Element&) { return true; };
    std::function<std::optional<Element>(const Element&)> on_find =
        [](const Element&) { return std::optional<Element>(); };
    std::function<Prop<Rect>(const Element&)> on_rect = [](const Element&) { return Prop<Rect>(); };

    Element desktop_root() override {
        note("desktop_root");
        return fake_element(0);
    }
    bool exists(const Element& e) override {
        note("exists");
        return on_exists(e);
    }
    std::vector<std::optional<int>> find_depths;   // max_depth of each find_first
    std::optional<Element> find_first(const Element& scope, const Condition&,
                                      std::optional<int> max_depth) override {
        find_depths.push_back(max_depth);
        note("find_first:" + std::to_string(fake_id(scope)));
        return on_find(scope);
    }
    Prop<Rect> bounding_rectangle(const Element& e) override {
        note("bounding_rectangle");
        return on_rect(e);
    }
    void set_focus(const Element& e) override { note("set_focus:" + std::to_string(fake_id(e))); }

    std::optional<Element> element_from_handle(Handle) override { unused("element_from_handle"); }
    std::optional<Element> element_from_point(Point) override { unused("element_from_point"); }
    std::optional<Element> focused_element() override { unused("focused_element"); }
    bool is_focused(const Element&) override { unused("is_focused"); }
    std::vector<Element> children(const Element&) override { unused("children"); }
    std::optional<Element> parent(const Element&) override { unused("parent"); }
    std::optional<Element> previous_sibling(const Element&) override { unused("previous_sibling"); }
    bool same_element(const Element&, const Element&) override { unused("same_element"); }
    std::vector<std::int32_t> runtime_id(const Element&) override { unused("runtime_id"); }
    Prop<Text> name(const Element&) override { unused("name"); }
    Prop<Text> class_name(const Element&) override { unused("class_name"); }
    Prop<Text> control_type_name(const Element&) override { unused("control_type_name"); }
    Prop<Text> automation_id(const Element&) override { unused("automation_id"); }
    Prop<std::uint32_t> process_id(const Element&) override { unused("process_id"); }
    Prop<Handle> native_window_handle(const Element&) override { unused("native_window_handle"); }
    Prop<bool> is_offscreen(const Element&) override { unused("is_offscreen"); }
    Prop<Text> help_text(const Element&) override { unused("help_text"); }
    Prop<std::vector<std::int32_t>> runtime_id_property(const Element&) override {
        unused("runtime_id_property");
    }
    std::optional<Pattern> pattern(const Element&, PatternKind) override { unused("pattern"); }
    Prop<Text> value_get(const Pattern&) override { unused("value_get"); }
    void value_set(const Pattern&, const Text&) override { unused("value_set"); }
    Prop<Text> legacy_name(const Pattern&) override { unused("legacy_name"); }
    Prop<Text> legacy_value(const Pattern&) override { unused("legacy_value"); }
    Prop<std::uint32_t> legacy_state(const Pattern&) override { unused("legacy_state"); }
    void invoke(const Pattern&) override { unused("invoke"); }
    Prop<std::int32_t> toggle_state(const Pattern&) override { unused("toggle_state"); }
    void window_close(const Pattern&) override { unused("window_close"); }
    void scroll_into_view(const Pattern&) override { unused("scroll_into_view"); }
    bool supports(const std::string&) override { unused("supports"); }
    void add_focus_changed_handler(std::shared_ptr<FocusHandler>) override { unused("add_handler"); }
    void remove_all_event_handlers() override { unused("remove_all_event_handlers"); }
    void remove_focus_changed_handler(std::shared_ptr<FocusHandler>) override {
        unused("remove_handler");
    }
    bool has_other_event_handlers(const std::shared_ptr<FocusHandler>&) override {
        unused("has_other_event_handlers");
    }

private:
    void note(const std::string& s) {
        if (log) log->push_back(s);
    }
};

class FakeInput : public Input {
public:
    std::vector<std::string>* log = nullptr;
    std::vector<std::vector<InputRecord>> sent;
    std::vector<Point> cursor_moves;
    bool cursor_ok = true;
    std::optional<std::uint32_t> inserts;   // SendInput's count when set, else every record
    std::vector<std::uint32_t> counts;      // the counts of the next calls, in order, before `inserts`
    std::optional<Point> cursor;            // where the cursor is; a move goes to `clip` when set
    std::optional<Point> clip;

    std::uint32_t send_input(const std::vector<InputRecord>& records) override {
        if (log) log->push_back("send_input:" + std::to_string(records.size()));
        sent.push_back(records);
        if (!counts.empty()) {
            const std::uint32_t n = counts.front();
            counts.erase(counts.begin());
            return n;
        }
        return inserts ? *inserts : static_cast<std::uint32_t>(records.size());
    }
    bool set_cursor_pos(Point p) override {
        if (log) log->push_back("set_cursor_pos");
        cursor_moves.push_back(p);
        if (cursor_ok) cursor = clip ? *clip : p;
        return cursor_ok;
    }
    void keybd_event(std::uint8_t, std::uint8_t, std::uint32_t, std::uintptr_t) override {
        unused("keybd_event");
    }
    void mouse_event(std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::uintptr_t) override {
        unused("mouse_event");
    }
    std::optional<Point> cursor_pos() override {
        if (log) log->push_back("cursor_pos");
        return cursor;
    }
};

// The desktop's metrics alone (a real cursor's move is normalised over the virtual desktop, here
// 1920 x 1080 at its origin unless a test sets it); every other window operation is unused.
class FakeWindows : public Windows {
public:
    Rect virtual_desktop{0, 0, 1920, 1080};
    std::int32_t system_metric(int index) override {
        switch (index) {
        case 76: return virtual_desktop.left;
        case 77: return virtual_desktop.top;
        case 78: return virtual_desktop.right - virtual_desktop.left;
        case 79: return virtual_desktop.bottom - virtual_desktop.top;
        default: unused("system_metric");
        }
    }
    std::vector<Handle> enum_windows() override { unused("enum_windows"); }
    Text window_text(Handle, int) override { unused("window_text"); }
    Text window_class(Handle, int) override { unused("window_class"); }
    ThreadPid window_thread_process_id(Handle) override { unused("window_thread_process_id"); }
    std::optional<Rect> window_rect(Handle) override { unused("window_rect"); }
    std::optional<Point> screen_to_client(Handle, Point) override { unused("screen_to_client"); }
    std::optional<Point> client_to_screen(Handle, Point) override { unused("client_to_screen"); }
    Handle window_from_point(Point) override { unused("window_from_point"); }
    Handle root_ancestor(Handle) override { unused("root_ancestor"); }
    bool is_window(Handle) override { unused("is_window"); }
    bool is_iconic(Handle) override { unused("is_iconic"); }
    bool is_window_visible(Handle) override { unused("is_window_visible"); }
    bool show_window(Handle, int) override { unused("show_window"); }
    bool set_window_pos(Handle, Handle, int, int, int, int, std::uint32_t) override { unused("set_window_pos"); }
    bool move_window(Handle, int, int, int, int, bool) override { unused("move_window"); }
    Handle foreground_window() override { unused("foreground_window"); }
    bool set_foreground_window(Handle) override { unused("set_foreground_window"); }
    bool bring_window_to_top(Handle) override { unused("bring_window_to_top"); }
    Handle set_active_window(Handle) override { unused("set_active_window"); }
    bool attach_thread_input(std::uint32_t, std::uint32_t, bool) override { unused("attach_thread_input"); }
    bool run_bounded(const std::function<void()>&, double) override { unused("run_bounded"); }
    std::optional<Monitor> monitor_of_window(Handle) override { unused("monitor_of_window"); }
    std::optional<Monitor> monitor_at(Point) override { unused("monitor_at"); }
    bool post_message(Handle, std::uint32_t, WParam, LParam) override { unused("post_message"); }
    SendResult send_message_timeout(Handle, std::uint32_t, WParam, const MsgArg&, std::uint32_t,
                                    std::uint32_t) override {
        unused("send_message_timeout");
    }
    LResult send_message(Handle, std::uint32_t, WParam, LParam) override { unused("send_message"); }
};

class FakeBackend : public Backend {
public:
    FakeBackend() {
        uia_.log = &log;
        input_.log = &log;
    }
    std::vector<std::string> log;

    FakeUia& fake_uia() { return uia_; }
    FakeInput& fake_input() { return input_; }
    FakeClock& fake_clock() { return clock_; }
    FakeWindows& fake_windows() { return windows_; }

    Uia& uia() override { return uia_; }
    Input& input() override { return input_; }
    Clock& clock() override { return clock_; }
    Windows& windows() override { return windows_; }
    Clipboard& clipboard() override { unused("clipboard"); }
    Process& process() override { unused("process"); }
    Settings& settings() override { unused("settings"); }
    Com& com() override { unused("com"); }
    Display& display() override { unused("display"); }
    Media& media() override { unused("media"); }
    Files& files() override { unused("files"); }

private:
    FakeUia uia_;
    FakeInput input_;
    FakeClock clock_;
    FakeWindows windows_;
};

}  // namespace pellix::testing
