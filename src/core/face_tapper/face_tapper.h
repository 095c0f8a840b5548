// Avatar probing: who sent a message item of a chat pop-out. The sender's name is read from the
// avatar element inside the item when it is there; else a right click is posted at the avatar's
// point (the real cursor never moves), the focused element is polled for the name, and the context
// menu that opened is read and closed again, with Escape posted only to the menu's own window.
// The same class offers cursor-moving clicks and a diagnostic probe that the system never calls.
// Every wait uses the platform's monotonic clock; callers release the host's GIL around these calls.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/backend.h"

namespace pellix::core::face_tapper {

using platform::Element;
using platform::Handle;
using platform::Point;
using platform::Text;

inline constexpr char MODULE_NAME[] = "pellix.infra.uia.face_tapper";

inline constexpr std::int64_t FIXED_OFFX = 60;
inline constexpr std::int64_t FIXED_OFFY = 45;
inline constexpr std::int64_t PROBE_MARGIN_H = 20;
inline constexpr std::int64_t PROBE_MARGIN_V = 25;
inline constexpr double NICKNAME_POLL_STEP = 0.008;
inline constexpr double NICKNAME_TIMEOUT = 0.15;
inline constexpr char16_t XMENU_CLASS[] = u"mmui::XMenu";
inline constexpr std::int64_t AVATAR_OFFSET_X_150 = 52;
inline constexpr std::int64_t AVATAR_OFFSET_Y_150 = 32;
inline constexpr std::int64_t DEBUG_MARK_DWELL_MS = 1000;

inline const std::vector<Text>& menu_avatar_keywords() {
    static const std::vector<Text> words{u"拍一拍"};
    return words;
}
inline const std::vector<Text>& menu_message_op_keywords() {
    static const std::vector<Text> words{u"复制", u"转发", u"撤回", u"删除", u"引用", u"收藏", u"多选", u"翻译"};
    return words;
}
inline const std::vector<std::pair<int, int>>& menu_probe_offsets() {
    static const std::vector<std::pair<int, int>> offsets{{10, 10}, {30, 18}, {-10, 10}, {10, -10}};
    return offsets;
}

// The module's constants as they stand when an operation runs (a caller may change them).
struct Constants {
    std::int64_t fixed_offx = FIXED_OFFX;
    std::int64_t fixed_offy = FIXED_OFFY;
    std::int64_t probe_margin_h = PROBE_MARGIN_H;
    std::int64_t probe_margin_v = PROBE_MARGIN_V;
    double nickname_poll_step = NICKNAME_POLL_STEP;   // finite
    std::vector<Text> menu_avatar_keywords = face_tapper::menu_avatar_keywords();
    std::vector<Text> menu_message_op_keywords = face_tapper::menu_message_op_keywords();
    Text xmenu_class = XMENU_CLASS;
    double avatar_offset_x_150 = AVATAR_OFFSET_X_150;   // finite
    double avatar_offset_y_150 = AVATAR_OFFSET_Y_150;   // finite
    std::int64_t debug_mark_dwell_ms = DEBUG_MARK_DWELL_MS;
    std::vector<std::pair<int, int>> menu_probe_offsets = face_tapper::menu_probe_offsets();
};

// The probe's click never held on its item (the list moved under each try) or the item vanished:
// no verdict can be drawn from what opened.
class ClickMissed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The probe did not run, or its reading is void: its pop-out was not in front (the focused element
// and the menus then belong to another window), or another window lay over the avatar's point.
// No verdict either.
class NotInFront : public ClickMissed {
public:
    using ClickMissed::ClickMissed;
};

// ---------------------------------------------------------------- the probe record and its tests
struct AvatarProbe {
    std::optional<Text> nickname;   // none, or a non-empty name
    std::vector<Text> menu_items;   // entries of the menu that opened, in reading order
};

bool menu_opened(const AvatarProbe& p);
bool has_at(const AvatarProbe& p);
bool is_message_menu(const AvatarProbe& p, const Constants& k);
bool is_avatar_menu(const AvatarProbe& p, const Constants& k);
// The class name, trimmed of white space as the host trims, equals the client's menu class.
bool is_xmenu_class(const std::optional<Text>& cls, const Constants& k);

// ---------------------------------------------------------------- display scale
// The window's dots per inch / 96, from GetDpiForWindow, else the device context's LOGPIXELSX,
// else 144; kept within [0.8, 2.5]. Never fails.
double get_dpi_scale_for_hwnd(Handle hwnd);
// Rounds half to even, as the host rounds a float.
std::int64_t round_half_even(double v);

// ---------------------------------------------------------------- the scroll guard
// What the probe runs inside: entered with the item's avatar offset, left on every way out, with
// the error of the guarded steps when there was one. Entering may fail (the error reaches the
// caller before any guarded step); leaving never swallows the guarded steps' error.
class ScrollGuard {
public:
    virtual ~ScrollGuard() = default;
    virtual void leave(std::exception_ptr error) = 0;
};
using ScrollGuardEntry =
    std::function<std::unique_ptr<ScrollGuard>(const Element& win, const Element& item, std::int64_t avatar_offset_y)>;

// ---------------------------------------------------------------- the prober
class FaceTapper {
public:
    // The screen point of the latest right click that got as far as computing it.
    std::optional<Point> last_avatar_point() const;
    void set_last_avatar_point(std::optional<Point> p);

    // display scale and the avatar point
    std::pair<std::int64_t, std::int64_t> avatar_offsets(const std::optional<Element>& win, const Constants& k) const;
    // Throws std::runtime_error("消息项矩形宽高异常") for an empty rectangle; read errors pass.
    Point calc_avatar_point(const std::optional<Element>& win, const std::optional<Element>& item,
                            const Constants& k) const;
    static std::uint32_t get_pid_from_ctrl(const std::optional<Element>& ctrl);

    // posted clicks: each goes only to the window it aims at, and only when the window at its point
    // is that window or lies inside it (raised once first when it is not in front)
    bool simulate_right_click_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                                     const Constants& k);
    // The same, telling how it went: posted; not posted (a failure, logged); or refused because the
    // window at the avatar's point was not the pop-out, also after bringing it forward (logged).
    enum class RightClick { Posted, Failed, Covered };
    RightClick post_right_click_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                                       const Constants& k);
    // `aim`: the window the click is meant for; 0: whatever window lies at the point (a caller's
    // own point, which no operation of the system uses).
    static bool left_click_at_screen_point(std::int64_t x, std::int64_t y, Handle aim = 0);
    // The blank click, aimed at `window` (0: the window holding the item).
    void virtual_click_message_topleft(const std::optional<Element>& item, const Constants& k,
                                       Handle window = 0) const;

    // names
    std::optional<Text> read_nickname_from_tree(const std::optional<Element>& item, std::int64_t expected_pid) const;
    std::optional<Text> read_nickname_from_focus(std::int64_t expected_pid) const;

    // the open menu
    static bool is_wechat_menu_open(const Constants& k);
    std::optional<Element> find_xmenu_from_point(std::int64_t max_up, const Constants& k) const;
    std::vector<Text> read_open_menu_items(std::int64_t max_items, const Constants& k) const;
    std::optional<Element> find_open_xmenu(const Constants& k) const;
    void close_context_menu(const std::optional<Element>& win, const std::optional<Element>& item,
                            const Constants& k) const;
    Handle find_menu_hwnd_fast(Handle owner_hwnd, const Constants& k) const;

    // the probe; ClickMissed when its click never held on the item
    AvatarProbe resolve_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                               double nickname_timeout, const Constants& k, const ScrollGuardEntry& guard);
    std::optional<Text> right_click_avatar_and_get_nickname_menu(const std::optional<Element>& win,
                                                                 const std::optional<Element>& item,
                                                                 double nickname_timeout, const Constants& k,
                                                                 const ScrollGuardEntry& guard);

    // cursor-moving clicks and diagnostics, which the system itself never calls
    static void debug_mark_point(double x, double y, const Constants& k);
    // The avatar's clicks keep the library's rules: the real one only while the window holding the
    // item is in front (forced once) and lies at the point; the posted one only where the window at
    // the point is the chat window (raised once), falling back to the real one only when its posts
    // fail. No click when the point cannot be converted to client coordinates.
    bool click_left_avatar(const std::optional<Element>& item, const Constants& k) const;
    bool simulate_click_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                               const Constants& k) const;
    static bool right_click_at_current_cursor_once();
    void debug_probe_menu_after_right_click(const std::optional<Element>& win, const std::optional<Element>& item,
                                            const Constants& k) const;

private:
    mutable std::mutex mutex_;   // guards last_point_ for one read or write
    std::optional<Point> last_point_;
};

}  // namespace pellix::core::face_tapper
