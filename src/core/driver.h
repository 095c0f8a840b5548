// Main-window driver: attaches to the client's main window and drives it as a person at the
// keyboard would. One object per facade, shared by the listeners (pop-out lookup) and the message
// item actions.
//
// The driver takes no driver-wide lock: listener threads look pop-outs up while a send holds the
// caller's thread for seconds. The few fields that several threads touch are atomics or sit
// behind a small mutex that is held for one field operation only, never across a platform call
// or while the GIL is being taken. Every wait and platform call runs without the GIL (callers
// from Python release it; log lines take it back for the logger alone).
//
// Sources by topic: driver.cpp (construction, attach, main-window focus, class constants),
// driver_windows.cpp (client window discovery), driver_elements.cpp (main window element, input
// elements, activation click), driver_editbox.cpp (edit-box checks), driver_timing.cpp (step
// timing), driver_child_windows.cpp (pop-out lookup and cache), driver_pointer.cpp (pointer
// check). Sends go to driver_send*.cpp; session list, pop-out opening and closing and revival to
// driver_session*.cpp, driver_popout*.cpp and driver_revive*.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/resolver.h"
#include "host/log.h"
#include "host/pyobject.h"
#include "platform/backend.h"

namespace pellix::core::driver {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.driver";

// ---------------------------------------------------------------- module constants
inline constexpr double FIRST_SESSION_OFFX = 0.17;
inline constexpr double FIRST_SESSION_OFFY = 0.106;
inline constexpr double ENTER_SETTLE_SEC = 0.3;
inline constexpr int SEND_VERIFY_TRIES = 3;
inline constexpr double SEND_VERIFY_INTERVAL = 0.15;

// ---------------------------------------------------------------- class constants (values as
// declared with the class; read through the driver object at the moment of use, see
// ClassAttributes)
inline constexpr const char16_t* ALLOWED_EXE = u"weixin.exe";   // the one member of the set
inline constexpr int ACTIVATE_CLICK_OFFSET = 5;
inline constexpr double SEND_SLOW_SEC = 1.5;
inline constexpr std::array<std::pair<double, double>, 4> CHAT_INPUT_POKE_RATIOS = {
    {{0.55, 0.80}, {0.75, 0.86}, {0.55, 0.92}, {0.75, 0.94}}};
inline constexpr std::array<int, 4> SEARCH_POKE_OFFSETS = {40, 90, 150, 220};

// Element classes of the client's windows.
inline constexpr const char16_t* MAIN_WINDOW_CLASS = u"mmui::MainWindow";
inline constexpr const char16_t* QT_SHELL_CLASS = u"Qt51514QWindowIcon";
inline constexpr const char16_t* POPOUT_CLASS = u"mmui::ChatSingleWindow";

// ---------------------------------------------------------------- edit-box checks
// What an edit box holds through its Value pattern; none when that cannot be told.
std::optional<Text> read_edit_text(const std::optional<Element>& edit);
// Whether a read-back holds the expected text, all whitespace left out of both; an unreadable
// box (none) and an expected text with nothing but whitespace count as holding it.
bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected);

// A screen coordinate computed in floating point, truncated toward zero; NaN, infinities and
// values beyond 32 bits throw std::out_of_range.
int truncated_coordinate(double v);

// ---------------------------------------------------------------- data
// One top-level window as the walk sees it.
struct WindowRecord {
    Handle hwnd = 0;
    Text text;         // window text, at most 511 units
    Text class_name;   // Win32 class, at most 255 units
};

// A pop-out found by the lookup. The process id is kept beside the handle so that a hit can be
// tested with one Win32 call: a closed window, or a handle reused by another process, is stale.
struct ChildWindowEntry {
    std::optional<Element> window;
    Handle hwnd = 0;
    Text title;
    std::uint32_t pid = 0;
};

struct StepMark {
    Text label;
    double time = 0;   // monotonic seconds
};

// The class constants as the host reads them through the driver object (an attribute set on the
// object wins over the class's). Bindings provide it; without one the declared values hold.
class ClassAttributes {
public:
    virtual ~ClassAttributes() = default;
    // The attribute's value, or none when it cannot be read through an object.
    virtual host::Object get(const char* name) const = 0;
};

// ---------------------------------------------------------------- the driver
class WeChatDriver {
public:
    // Loads the selector resolver (FileNotFoundError passes), then searches the main window:
    // attached, or std::runtime_error with the specified message; errors of the window searches
    // pass unchanged. `attributes` reads the class constants during the search.
    explicit WeChatDriver(std::optional<Text> weixin_name = std::nullopt,
                          std::shared_ptr<const ClassAttributes> attributes = nullptr);
    WeChatDriver(const WeChatDriver&) = delete;
    WeChatDriver& operator=(const WeChatDriver&) = delete;

    // ------------------------------------------------------------ fields
    resolver::SelectorResolver& resolver() const { return *resolver_; }
    std::optional<Handle> hwnd_field() const;          // _hwnd: none or the handle
    Handle hwnd() const { return hwnd_field().value_or(0); }
    void set_hwnd(std::optional<Handle> h);
    const std::optional<Text>& weixin_name() const { return weixin_name_; }
    bool search_diag_done() const { return search_diag_done_; }
    void set_search_diag_done(bool v) { search_diag_done_ = v; }
    std::optional<std::string> last_send_fail_stage() const;
    void set_last_send_fail_stage(std::optional<std::string> stage);
    void set_attributes(std::shared_ptr<const ClassAttributes> attributes);

    // Class constants through the object.
    std::vector<Text> allowed_exe() const;
    long long activate_click_offset() const;
    double send_slow_sec() const;
    std::vector<std::pair<double, double>> chat_input_poke_ratios() const;
    // The raw attribute (none without an object), for log lines that print it as the host does.
    host::Object class_attribute(const char* name) const;

    // ------------------------------------------------------------ attach and focus
    void find_wechat_window();
    void focus_main() const;

    // ------------------------------------------------------------ client window discovery
    std::vector<WindowRecord> enum_windows() const;
    std::uint32_t get_pid(Handle hwnd) const;
    std::optional<Text> get_image(std::uint32_t pid) const;
    // The client process test: the lower-cased file name of the image is in ALLOWED_EXE.
    bool is_client_image(const std::optional<Text>& image) const;
    std::optional<Handle> find_wechat_hwnd() const;
    std::optional<Handle> find_wechat_qt_shell_hwnd() const;
    std::optional<Handle> find_wechat_hwnd_fast() const;
    Text get_weixin_window_name(Handle hwnd) const;

    // ------------------------------------------------------------ main window element and inputs
    Element root() const;                          // std::runtime_error when not usable
    Element ensure_search_edit() const;            // std::runtime_error when not found
    std::optional<Element> ensure_chat_input() const;
    bool poke_chat_input_area() const;
    std::optional<Element> find_send_button() const;
    bool activate_by_click(Handle hwnd, std::optional<long long> offset = std::nullopt) const;

    // ------------------------------------------------------------ step timing
    void t_begin();
    void t_mark(const Text& step);
    // `chat_name` is printed with %r as the caller gave it.
    void t_report(const host::Value& chat_name, bool ok);
    std::optional<std::vector<StepMark>> t_marks() const;
    void set_t_marks(std::optional<std::vector<StepMark>> marks);

    // ------------------------------------------------------------ pop-out lookup and cache
    std::optional<Element> find_chat_subwindow(const std::optional<Text>& title);
    std::optional<Handle> find_wechat_child_hwnd(const std::optional<Text>& target_title) const;
    void clear_child_window_cache(std::optional<Handle> hwnd, const std::optional<Text>& title);
    bool switch_to_chat_window(const Text& recipient) const;
    // A copy of the cache, in insertion order.
    std::vector<std::pair<Text, ChildWindowEntry>> child_window_cache() const;

    // ------------------------------------------------------------ pointer check
    // `offx` and `offy` are numbers as the caller gave them (printed as given).
    void debug_move_mouse_to_first_session(const host::Value& offx, const host::Value& offy) const;

    // ------------------------------------------------------------ helpers for every part
    const host::Logger& log() const { return log_; }
    // The driver's waits (the calling thread sleeps; no GIL is held by core code).
    static void pause(double seconds);

private:
    std::optional<Handle> find_client_window(const Text& wanted_class) const;
    std::optional<Element> cache_lookup(const Text& title);
    void cache_store(const Text& title, ChildWindowEntry entry);

    std::unique_ptr<resolver::SelectorResolver> resolver_;
    std::atomic<Handle> hwnd_{0};
    std::atomic<bool> has_hwnd_{false};
    std::optional<Text> weixin_name_;
    std::atomic<bool> search_diag_done_{false};

    // Each mutex below guards its field for one read or write and is never held across a
    // platform call, a log line or anything that takes the GIL.
    mutable std::mutex cache_mu_;
    std::vector<std::pair<Text, ChildWindowEntry>> cache_;   // insertion order, unique keys
    mutable std::mutex marks_mu_;
    std::optional<std::vector<StepMark>> marks_;
    mutable std::mutex stage_mu_;
    std::optional<std::string> last_send_fail_stage_;
    mutable std::mutex attrs_mu_;
    std::shared_ptr<const ClassAttributes> attributes_;

    host::Logger log_{MODULE_NAME};
};

}  // namespace pellix::core::driver
