// The simulated desktop: scripting and observation API (platform::sim()), used by the tests and
// the demo through pellix._sim. The backend interfaces (platform::backend()) act on the same state.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/clock.h"
#include "platform/sim/faults.h"
#include "platform/sim/journal.h"
#include "platform/sim/jval.h"
#include "platform/sim/model.h"

namespace pellix::platform::simulated {

class Client;

struct WindowSpec {
    Text cls = u"TestWindow";
    Text title;
    Rect rect{0, 0, 400, 300};
    std::uint32_t pid = 5151;
    std::uint32_t tid = 8001;
    std::optional<Text> element_class;
    Text control_type = u"WindowControl";
    std::optional<Text> name;
    bool visible = true;
    bool iconic = false;
    std::string role;
};

struct NodeSpec {
    Text control_type;
    Text class_name;
    Text name;
    Text automation_id;
    std::optional<Rect> rect;            // relative to the window; none: the parent's
    std::vector<PatternKind> patterns;
    std::optional<Text> help_text;
    bool offscreen = false;
    bool focusable = true;
    std::optional<Text> value;
    std::string role;
};

struct FindSpec {
    std::optional<Text> control_type;
    std::optional<Text> class_name;
    std::optional<Text> name;
    std::optional<Text> automation_id;
    Handle window = 0;
};

struct BlockInfo {
    std::vector<std::uint8_t> data;
    int locks = 0;
    bool freed = false;
    bool owned_by_clipboard = false;
};

struct ClipWrite {
    std::string thread;
    Handle window = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> formats;
};

struct ComRecord {
    std::string thread;
    std::string op;          // "init", "uninit"
    std::string apartment;   // "sta", "mta", ""
    std::int32_t result = 0;
};

struct HandlerEntry {
    std::shared_ptr<FocusHandler> handler;
    std::string thread;
    std::string apartment;
    double added_at = 0;
    std::uint64_t id = 0;
};

struct HandlerLogEntry {
    std::string op;          // "add", "remove", "remove_all"
    std::string thread;
    std::string apartment;
};

struct EventOpKnob {
    bool supported = true;
    bool raising = false;
};

class Sim {
public:
    Sim();
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // ------------------------------------------------------------ set-up
    // Fresh desktop: processes, default knobs (then `knobs`), the scene's windows, empty journal and
    // event log, real clock, no faults.
    void reset(const std::string& scene = "main", const std::map<std::string, JVal>& knobs = {});
    // Stops the desktop's threads (process exit); the desktop stays usable for reads.
    void shutdown();
    // Around fork() (platform/sim/fork.cpp): every lock of the desktop is taken before and given
    // back after, in both processes. The child has the forking thread only: it forgets the
    // parent's own threads of the desktop and starts its own, and what other threads held
    // (an open clipboard, a handler call under way, queued events) is let go.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_); }

    // knobs (section 10 of the stand-in's design); unknown names throw std::out_of_range
    JVal knob(const std::string& name);
    void set_knob(const std::string& name, JVal value);
    std::vector<std::string> knob_names();
    double knob_d(const std::string& name);
    std::int64_t knob_i(const std::string& name);
    bool knob_b(const std::string& name);
    std::string knob_s(const std::string& name);

    // ------------------------------------------------------------ windows
    WindowRef add_window(const WindowSpec& spec);
    // An open window, or one of the latest closed ones (kClosedWindowsKept); null otherwise.
    WindowRef window(Handle h);
    std::vector<WindowRef> windows();           // alive, z-order from the top
    // The window goes: its elements vanish and its tree is freed (a node someone still holds stays
    // with that holder, vanished, and alone); its handle is no window any more.
    void close_window(const WindowRef& w);
    static constexpr std::size_t kClosedWindowsKept = 32;
    void set_window_rect(const WindowRef& w, Rect r);
    void set_window_visible(const WindowRef& w, bool v);
    void set_window_iconic(const WindowRef& w, bool v);
    void set_window_topmost(const WindowRef& w, bool v);
    void set_window_hung(const WindowRef& w, bool v);
    void set_window_title(const WindowRef& w, Text t);
    std::vector<MessageRecord> messages(Handle h);
    Text keys(Handle h);
    NodeRef desktop_root();

    // focus and foreground (script: bypasses the policy)
    Handle foreground();
    void set_foreground(Handle h);
    NodeRef focus();                            // the keyboard focus
    void set_focus(const NodeRef& n);
    Point cursor();

    // ------------------------------------------------------------ nodes
    NodeRef add_node(const NodeRef& parent, const NodeSpec& spec, std::optional<std::size_t> at = {});
    void vanish(const NodeRef& n);
    NodeRef rebuild(const NodeRef& n);
    void rekey(const NodeRef& n);
    void remove_children(const NodeRef& n);
    // Marks a subtree vanished and frees it, without taking its top out of its parent (callers that
    // hold the node outside the tree, or whose window is going away): every node of it lets go of
    // its children, so a node still held elsewhere keeps only itself.
    void drop_window_nodes(const NodeRef& n);
    NodeRef find(const FindSpec& spec);
    std::vector<NodeRef> find_all(const FindSpec& spec);
    Element element(const NodeRef& n);
    static NodeRef node_of(const Element& e);   // null for a foreign element object
    std::vector<std::int32_t> default_runtime_id(const NodeRef& n);
    Rect abs_rect(const NodeRef& n);
    WindowRef window_of(const NodeRef& n);
    void set_value(const NodeRef& n, Text v);   // script: no reaction
    JElem jelem(const NodeRef& n);

    // ------------------------------------------------------------ clipboard, memory, registry
    std::map<std::uint32_t, std::vector<std::uint8_t>> clipboard_formats();
    std::optional<std::vector<std::uint8_t>> clipboard_raw(std::uint32_t fmt);
    std::optional<Text> clipboard_text();
    std::vector<Text> clipboard_files();
    std::vector<ClipWrite> clipboard_history();
    std::optional<std::pair<std::string, Handle>> clipboard_holder();
    void clipboard_set_text(const Text& t);
    // A program other than the library writes the clipboard: every format is replaced, and the write
    // enters the history with `thread` and `window`. Unless `forced` (the script), nothing is
    // written while someone else holds the clipboard open, and the result is false.
    bool clipboard_replace(const std::string& thread, Handle window,
                           const std::map<std::uint32_t, std::vector<std::uint8_t>>& formats,
                           bool forced = false);
    void clipboard_hold(double seconds);
    std::map<Text, std::map<Text, Text>> registry();
    std::optional<Text> registry_get(const Text& key, const Text& name);
    void registry_set(const Text& key, const Text& name, const Text& value);
    bool screen_reader();
    std::vector<Text> settingchange_broadcasts();

    // ------------------------------------------------------------ COM, handlers, processes
    std::vector<ComRecord> com_records(const std::optional<std::string>& thread);
    std::vector<HandlerEntry> handlers();
    std::vector<HandlerLogEntry> handler_log();
    void set_event_op(const std::string& op, std::optional<bool> supported, std::optional<bool> raising);
    ProcessInfo* process(std::uint32_t pid);
    std::vector<Handle> open_process_handles();
    void set_dpi(Handle window, std::uint32_t dpi);   // window 0: every window and the default

    // ------------------------------------------------------------ observation
    void event(const std::string& kind, JDict fields);
    std::vector<JDict> events(const std::optional<std::string>& kind, std::optional<std::uint64_t> since);
    Journal& journal() { return journal_; }
    Faults& faults() { return faults_; }
    SimClock& clock() { return clock_; }
    Client& client() { return *client_; }
    // Waits (real mode) or advances (virtual mode) until `pred` holds; false at the time-out.
    // `pred` runs with no desktop lock held.
    bool wait_for(const std::function<bool()>& pred, double timeout);

    // ============================================================ backend side (desktop lock held
    // by the caller unless stated)
    NodeRef live_node(const Element& e);       // throws ElementGone for a vanished node
    void count_read(const NodeRef& n, const char* prop);   // node faults of one read
    std::vector<NodeRef> visible_children(const NodeRef& n);
    NodeRef hit_test(const WindowRef& w, Point screen);    // deepest node at the point
    WindowRef window_at(Point screen);                     // top visible window at the point
    bool request_foreground(const WindowRef& w, std::uint32_t caller_tid, bool by_policy);
    void focus_node(const NodeRef& n, bool ask_foreground);
    void key_event(std::uint16_t vk, char16_t unit, bool unicode, bool up, bool via_keybd_event);
    void mouse_input(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data);
    // A real (cursor) click at the cursor position.
    void real_click(bool right);
    // Where the cursor goes when put at `p`: inside the rectangle of the knob cursor_clip, as a
    // ClipCursor rectangle keeps it.
    Point clipped(Point p);
    void handle_message(const WindowRef& w, std::uint32_t msg, WParam wp, LParam lp, bool posted);
    void click_in_window(const WindowRef& w, Point screen, bool real, bool right);
    void escape(const WindowRef& w, const NodeRef& focus_node);
    void invoke_node(const NodeRef& n);
    void emit_focus_changed(const NodeRef& n);
    void edit_insert(const NodeRef& n, const Text& t);
    void paste_into(const WindowRef& w, const NodeRef& n);
    // A global memory block is freed: it goes, unless an address inside it is still handed out
    // (locked); every operation on a freed block fails as on an unknown handle.
    void free_block(Handle h);
    // A completed clipboard write enters the history, which keeps about as many of the latest
    // writes as the journal keeps records.
    void record_clipboard_write(ClipWrite w);
    void keylog_append(const WindowRef& w, const Text& t);

    // state used by the interfaces (desktop lock)
    std::map<Handle, WindowRef> windows_;       // open windows
    std::vector<Handle> zorder_;                // top first
    Handle foreground_ = 0;
    bool alt_since_foreground_ = false;
    bool ctrl_down_ = false;
    bool lbutton_down_ = false;
    Point cursor_{960, 540};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> attachments_;
    std::map<std::uint32_t, ProcessInfo> processes_;
    std::map<Handle, std::uint32_t> process_handles_;   // open handle -> pid
    Handle next_process_handle_ = 0x0400;
    std::map<Handle, BlockInfo> blocks_;
    Handle next_block_ = 0x70000000;
    std::optional<std::string> clip_holder_thread_;
    Handle clip_holder_window_ = 0;
    bool clip_written_ = false;
    std::map<std::uint32_t, Handle> clip_formats_;
    std::vector<ClipWrite> clip_history_;
    int clip_held_opens_ = 0;
    double clip_held_until_ = -1;
    std::map<Text, std::map<Text, Text>> registry_;
    std::map<Handle, Text> reg_keys_;
    Handle next_reg_key_ = 0x00A00010;
    bool screen_reader_ = false;
    std::vector<Text> settingchange_;
    std::vector<ComRecord> com_records_;
    std::map<std::string, std::pair<int, std::string>> apartments_;   // thread -> (count, kind)
    std::vector<HandlerEntry> handlers_;
    std::vector<HandlerLogEntry> handler_log_;
    std::map<std::string, EventOpKnob> event_ops_;
    std::uint64_t next_handler_id_ = 1;
    std::uint32_t default_dpi_ = 144;
    bool dpi_api_ = true;
    Handle next_dc_ = 0x00D00010;
    std::map<Handle, Handle> dcs_;   // dc -> window

    // handler dispatch (event thread)
    std::mutex ev_m_;
    std::condition_variable ev_cv_;
    struct FocusEvent {
        NodeRef node;
        std::vector<std::shared_ptr<FocusHandler>> targets;   // registered when the focus changed
    };
    std::deque<FocusEvent> ev_queue_;
    std::shared_ptr<FocusHandler> ev_calling_;
    std::thread::id ev_thread_id_;

private:
    void build_processes();
    void apply_events_supported(const JVal& v);
    void events_loop();
    void client_loop();
    void start_threads();
    void raise_z(Handle h);
    void activate_next();
    void index_node(const NodeRef& n);

    std::recursive_mutex m_;
    std::map<std::string, JVal> knobs_;
    std::uint64_t next_serial_ = 1;
    Handle next_handle_ = 0x000A0010;
    NodeRef desktop_;
    std::deque<WindowRef> closed_;              // the latest closed windows, without their trees
    std::vector<JDict> events_;
    Journal journal_;
    Faults faults_;
    SimClock clock_;
    std::unique_ptr<Client> client_;
    bool stop_ = false;
    std::thread client_thread_;
    std::thread events_thread_;
};

}  // namespace pellix::platform::simulated

namespace pellix::platform::simulated {
// Registers the handlers around fork() for the process's desktop (platform/sim/fork.cpp).
void handle_forks(Sim* desktop);
}

namespace pellix::platform {
// The process's simulated desktop.
simulated::Sim& sim();
// The backend over the simulated desktop; use_simulated_backend makes it the process's backend
// (pellix._sim does so when it loads, on every platform).
Backend& simulated_backend();
void use_simulated_backend();
bool simulated_backend_active();
}
