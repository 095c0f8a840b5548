// Platform interfaces: every operation through which the library reaches Windows (or the
// simulated desktop). Raw Win32 / UI Automation semantics; nothing is decided here.
//
// Rules every backend keeps:
//  - every operation may be called from any thread, concurrently;
//  - no backend holds an internal lock while it sleeps, blocks, waits for a window or calls a
//    handler;
//  - element operations on a vanished element throw ElementGone; other failures of UI Automation
//    throw PlatformError; a property the element does not offer is an absent value;
//  - Win32-style calls return Win32's failure value (0, false, null) as a value and throw only when
//    the call cannot be made at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

namespace pellix::platform {

// ---------------------------------------------------------------- UI Automation
class FocusHandler {
public:
    virtual ~FocusHandler() = default;
    // Runs on a backend thread with no backend lock held; must return quickly and must not call
    // the event operations.
    virtual void on_focus_changed(const Element& element) = 0;
};

class Uia {
public:
    virtual ~Uia() = default;

    // roots, tree and queries
    virtual Element desktop_root() = 0;
    virtual std::optional<Element> element_from_handle(Handle hwnd) = 0;
    virtual std::optional<Element> element_from_point(Point pt) = 0;
    virtual std::optional<Element> focused_element() = 0;
    // Whether the focused element is `e` (GetFocusedElement, compared by CompareElements on the
    // runtime ids the references carry): one round trip. False when nothing has the focus or `e`
    // has vanished; throws on other failures.
    virtual bool is_focused(const Element& e) = 0;
    virtual std::vector<Element> children(const Element& e) = 0;
    virtual std::optional<Element> parent(const Element& e) = 0;
    virtual std::optional<Element> previous_sibling(const Element& e) = 0;
    virtual bool same_element(const Element& a, const Element& b) = 0;
    virtual bool exists(const Element& e) = 0;
    virtual std::optional<Element> find_first(const Element& scope, const Condition& cond,
                                              std::optional<int> max_depth) = 0;
    virtual std::vector<std::int32_t> runtime_id(const Element& e) = 0;

    // properties: one uncached round trip each
    virtual Prop<Text> name(const Element& e) = 0;
    virtual Prop<Text> class_name(const Element& e) = 0;
    virtual Prop<Text> control_type_name(const Element& e) = 0;
    virtual Prop<Text> automation_id(const Element& e) = 0;
    virtual Prop<std::uint32_t> process_id(const Element& e) = 0;
    virtual Prop<Handle> native_window_handle(const Element& e) = 0;
    virtual Prop<Rect> bounding_rectangle(const Element& e) = 0;
    virtual Prop<bool> is_offscreen(const Element& e) = 0;
    virtual Prop<Text> help_text(const Element& e) = 0;
    virtual Prop<std::vector<std::int32_t>> runtime_id_property(const Element& e) = 0;

    // patterns and actions
    virtual std::optional<Pattern> pattern(const Element& e, PatternKind kind) = 0;
    virtual Prop<Text> value_get(const Pattern& p) = 0;
    virtual void value_set(const Pattern& p, const Text& value) = 0;
    virtual Prop<Text> legacy_name(const Pattern& p) = 0;
    virtual Prop<Text> legacy_value(const Pattern& p) = 0;
    virtual Prop<std::uint32_t> legacy_state(const Pattern& p) = 0;
    virtual void invoke(const Pattern& p) = 0;
    virtual Prop<std::int32_t> toggle_state(const Pattern& p) = 0;
    virtual void window_close(const Pattern& p) = 0;
    virtual void scroll_into_view(const Pattern& p) = 0;
    virtual void set_focus(const Element& e) = 0;

    // events
    // op: "AddFocusChangedEventHandler", "RemoveAllEventHandlers", "RemoveFocusChangedEventHandler"
    virtual bool supports(const std::string& op) = 0;
    virtual void add_focus_changed_handler(std::shared_ptr<FocusHandler> h) = 0;
    virtual void remove_all_event_handlers() = 0;
    virtual void remove_focus_changed_handler(std::shared_ptr<FocusHandler> h) = 0;
    // Whether an event handler other than `own` is registered through this binding, which
    // remove_all_event_handlers would remove as well. Never throws.
    virtual bool has_other_event_handlers(const std::shared_ptr<FocusHandler>& own) = 0;
};

// ---------------------------------------------------------------- windows and messages
// The lParam of a sent message: a number, or a UTF-16 text passed by pointer.
struct MsgArg {
    LParam value = 0;
    std::optional<Text> text;
    static MsgArg of(LParam v) { return MsgArg{v, std::nullopt}; }
    static MsgArg of_text(Text t) { return MsgArg{0, std::move(t)}; }
};

struct SendResult {
    bool ok = false;
    std::uintptr_t result = 0;
};

// A monitor: its rectangle on the virtual desktop and its work area (without the task bar).
struct Monitor {
    Rect area;
    Rect work;
    bool operator==(const Monitor& o) const { return area == o.area && work == o.work; }
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual std::vector<Handle> enum_windows() = 0;
    virtual Text window_text(Handle h, int max_units) = 0;
    virtual Text window_class(Handle h, int max_units) = 0;
    virtual ThreadPid window_thread_process_id(Handle h) = 0;
    virtual std::optional<Rect> window_rect(Handle h) = 0;
    virtual std::optional<Point> screen_to_client(Handle h, Point p) = 0;
    virtual std::optional<Point> client_to_screen(Handle h, Point p) = 0;
    virtual Handle window_from_point(Point p) = 0;
    virtual Handle root_ancestor(Handle h) = 0;
    virtual bool is_window(Handle h) = 0;
    virtual bool is_iconic(Handle h) = 0;
    virtual bool is_window_visible(Handle h) = 0;
    virtual bool show_window(Handle h, int cmd) = 0;
    virtual bool set_window_pos(Handle h, Handle after, int x, int y, int cx, int cy,
                                std::uint32_t flags) = 0;
    virtual bool move_window(Handle h, int x, int y, int w, int hgt, bool repaint) = 0;
    virtual Handle foreground_window() = 0;
    virtual bool set_foreground_window(Handle h) = 0;
    virtual bool bring_window_to_top(Handle h) = 0;
    virtual Handle set_active_window(Handle h) = 0;
    virtual bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) = 0;
    // Runs `calls`, window calls that may wait for another thread without a bound (those made with
    // this thread's input attached to that thread's: activating or raising a window there), where
    // their wait holds no caller: the Windows backend on a thread of its own, waited for at most
    // `wait_sec`. True once they ended within it (what they threw is thrown here); false when they
    // had not, and they end on their own: until they have, nothing more is handed over (false at
    // once). Made on that thread, `calls` read its own thread id. The stand-in runs them on the
    // caller's thread (its calls never wait).
    virtual bool run_bounded(const std::function<void()>& calls, double wait_sec) = 0;
    virtual std::int32_t system_metric(int index) = 0;
    // The monitor the window is on (the nearest one when it lies on none); absent for a dead handle.
    virtual std::optional<Monitor> monitor_of_window(Handle h) = 0;
    // The monitor that holds the screen point; absent when none does.
    virtual std::optional<Monitor> monitor_at(Point p) = 0;
    virtual bool post_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) = 0;
    virtual SendResult send_message_timeout(Handle h, std::uint32_t msg, WParam wp,
                                            const MsgArg& lp, std::uint32_t flags,
                                            std::uint32_t timeout_ms) = 0;
    virtual LResult send_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) = 0;
};

// ---------------------------------------------------------------- keyboard and mouse
class Input {
public:
    virtual ~Input() = default;
    virtual std::uint32_t send_input(const std::vector<InputRecord>& records) = 0;
    virtual void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                             std::uintptr_t extra) = 0;
    virtual void mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy,
                             std::int32_t data, std::uintptr_t extra) = 0;
    virtual bool set_cursor_pos(Point p) = 0;
    virtual std::optional<Point> cursor_pos() = 0;
};

// ---------------------------------------------------------------- clipboard and global memory
inline constexpr std::uint32_t CF_DIB_ = 8;
inline constexpr std::uint32_t CF_UNICODETEXT_ = 13;
inline constexpr std::uint32_t CF_HDROP_ = 15;
inline constexpr std::uint32_t CF_DIBV5_ = 17;
inline constexpr std::uint32_t GMEM_MOVEABLE_ = 0x0002;

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual bool open(Handle owner) = 0;
    virtual bool close() = 0;
    virtual bool empty() = 0;
    virtual Handle set_data(std::uint32_t format, Handle block) = 0;
    virtual Handle get_data(std::uint32_t format) = 0;
    virtual bool is_format_available(std::uint32_t format) = 0;
    virtual Handle global_alloc(std::uint32_t flags, std::size_t bytes) = 0;
    virtual void* global_lock(Handle block) = 0;
    virtual bool global_unlock(Handle block) = 0;
    virtual Handle global_free(Handle block) = 0;   // 0 on success
    virtual std::size_t global_size(Handle block) = 0;
};

// ---------------------------------------------------------------- processes and shell
class Process {
public:
    virtual ~Process() = default;
    virtual Handle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) = 0;
    virtual std::optional<Text> query_image_name(Handle process, std::uint32_t flags,
                                                 std::uint32_t max_units) = 0;
    virtual bool close_handle(Handle h) = 0;
    virtual std::uint32_t current_thread_id() = 0;
    virtual void shell_execute(const Text& file) = 0;
};

// ---------------------------------------------------------------- registry and system parameters
class RegKey {
public:
    RegKey() = default;
    RegKey(Handle h, std::function<void(Handle)> closer) : h_(h), closer_(std::move(closer)) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& o) noexcept : h_(o.h_), closer_(std::move(o.closer_)) { o.h_ = 0; }
    RegKey& operator=(RegKey&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            closer_ = std::move(o.closer_);
            o.h_ = 0;
        }
        return *this;
    }
    ~RegKey() { reset(); }
    Handle handle() const { return h_; }
    bool is_open() const { return h_ != 0; }
    // Forget the handle after an explicit close.
    void release() { h_ = 0; }

private:
    void reset() noexcept {
        if (h_ != 0 && closer_) {
            try { closer_(h_); } catch (...) {}
        }
        h_ = 0;
    }
    Handle h_ = 0;
    std::function<void(Handle)> closer_;
};

class Settings {
public:
    virtual ~Settings() = default;
    virtual RegKey reg_create_key(Hive hive, const Text& subkey) = 0;
    virtual void reg_set_string(RegKey& key, const Text& name, const Text& value) = 0;
    virtual void reg_close(RegKey& key) = 0;
    virtual std::optional<bool> spi_get_bool(std::uint32_t action) = 0;
    virtual bool spi_set(std::uint32_t action, std::uint32_t ui_param, std::uint32_t flags) = 0;
};

// ---------------------------------------------------------------- COM apartment
class Com {
public:
    virtual ~Com() = default;
    // The HRESULT as a value: S_OK 0, S_FALSE 1, RPC_E_CHANGED_MODE 0x80010106.
    virtual std::int32_t co_initialize(Apartment apartment) = 0;
    virtual void co_uninitialize() = 0;
    // Whether the calling thread already is in an apartment (for UiaThreadScope).
    virtual bool thread_in_apartment() = 0;
};

// Enters a multi-threaded apartment for the scope unless the thread already is in one.
class UiaThreadScope {
public:
    UiaThreadScope();
    ~UiaThreadScope();
    UiaThreadScope(const UiaThreadScope&) = delete;
    UiaThreadScope& operator=(const UiaThreadScope&) = delete;

private:
    bool entered_ = false;
};

// ---------------------------------------------------------------- display scale
class Display {
public:
    virtual ~Display() = default;
    virtual std::optional<std::uint32_t> dpi_for_window(Handle h) = 0;
    virtual Handle get_dc(Handle h) = 0;
    virtual std::int32_t release_dc(Handle window, Handle dc) = 0;
    virtual std::int32_t device_caps(Handle dc, std::int32_t index) = 0;
};

// ---------------------------------------------------------------- files
// Both backends act on the real file system. Paths are the host's texts: UTF-16 units; on a POSIX
// system each lone surrogate U+DC80..U+DCFF stands for one byte that is not UTF-8, as the host's
// file-system encoding writes it.
// A path text holding U+0000 names no file (the system would read it only up to that unit):
// is_regular_file and exists give false for it, the other operations throw PlatformError.
class Files {
public:
    virtual ~Files() = default;
    virtual Text current_dir() = 0;                          // throws PlatformError
    virtual bool is_regular_file(const Text& path) = 0;      // links followed; never throws
    virtual bool exists(const Text& path) = 0;               // links followed; never throws
    // The folder with every missing parent; an existing folder is no error, anything else in its
    // place is. Throws PlatformError.
    virtual void make_dirs(const Text& path) = 0;
    // Copies content, modification and access times and permission bits into a file created
    // exclusively. False when `to` exists (nothing touched); on any other failure the partial copy
    // is removed and PlatformError thrown.
    virtual bool copy_file(const Text& from, const Text& to) = 0;
    // Writes `bytes` into a file created exclusively, with the same rules as copy_file.
    virtual bool write_new_file(const Text& path, const std::vector<std::uint8_t>& bytes) = 0;
    // Pure path handling by the system's rules.
    virtual Text join(const Text& dir, const Text& name) = 0;
    virtual Text file_name(const Text& path) = 0;           // the last component
};

// ---------------------------------------------------------------- pictures and files from the
// clipboard, PNG writing
struct ClipboardMedia {
    enum class Kind { Nothing, Picture, Files };
    Kind kind = Kind::Nothing;
    Picture picture;               // Kind::Picture
    std::vector<Text> files;       // Kind::Files (may be empty)
};

class Media {
public:
    virtual ~Media() = default;
    // A picture (CF_DIBV5, then CF_DIB), else a file list (CF_HDROP), else nothing; a picture wins
    // when both are offered. Throws PlatformError when the clipboard cannot be opened or a block is
    // malformed. The clipboard is closed on every path.
    virtual ClipboardMedia read_clipboard_media() = 0;
    // The picture as a PNG file created exclusively: false when `path` exists; a partly written
    // file is removed and PlatformError thrown on any other failure.
    virtual bool write_png(const Text& path, const Picture& picture) = 0;
};

// ---------------------------------------------------------------- clock
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;        // monotonic seconds
    virtual double wall_now() = 0;   // seconds since the Unix epoch
    virtual void sleep(double seconds) = 0;
};

// ---------------------------------------------------------------- the backend
class Backend {
public:
    virtual ~Backend() = default;
    virtual Uia& uia() = 0;
    virtual Windows& windows() = 0;
    virtual Input& input() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Process& process() = 0;
    virtual Settings& settings() = 0;
    virtual Com& com() = 0;
    virtual Display& display() = 0;
    virtual Media& media() = 0;
    virtual Files& files() = 0;
    virtual Clock& clock() = 0;
};

// The process's backend: the one installed by install_backend, else default_backend().
Backend& backend();
// The system's own backend: Win32 on Windows, the simulated desktop elsewhere.
Backend& default_backend();
// Replaces the process's backend from now on (the simulated desktop does this when it is set up).
// Elements and handles obtained from the previous backend must not be used with the new one.
void install_backend(Backend& b);
// Ends the threads the system's backend runs for itself (Win32: the clipboard owner window's and
// the UI Automation event thread; the simulated desktop has none), waiting a bounded time for
// each. The owner window first waits as long for a clipboard session opened with it to close (one
// still open then keeps window and thread); a clipboard open meanwhile waits for the stop. Called
// at interpreter exit, after the library's own threads have stopped; a later use of the backend
// starts them again.
void stop_backend_threads();

}  // namespace pellix::platform
