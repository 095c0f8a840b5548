// The pop-out input box as replies meet it: the Value pattern's variants (knob value_pattern), the
// box's own window handle for posted Enter (knob edit_hwnd), and the size a restored window takes
// while it settles (knob restore_settle).
#include "platform/errors.h"
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {

// A pop-out's message input box (not the main window's).
bool popout_input(const Client& c, const Sim& s, const NodeRef& n) {
    if (!c.is_chat_input(n)) return false;
    auto w = const_cast<Sim&>(s).window_of(n);
    return w && c.popout_chat(w) != nullptr;
}

}  // namespace

bool Client::pattern_withheld(const NodeRef& n, PatternKind kind) const {
    return kind == PatternKind::Value && popout_input(*this, s_, n) && s_.knob_s("value_pattern") == "missing";
}

Handle Client::edit_handle(const NodeRef& n) const {
    if (!popout_input(*this, s_, n)) return 0;
    JVal v = s_.knob("edit_hwnd");
    return v.is_none() ? 0 : static_cast<Handle>(v.as_int());
}

Text Client::reply_value_read(const NodeRef& n, const Text& shown) const {
    if (!popout_input(*this, s_, n)) return shown;
    const std::string mode = s_.knob_s("value_pattern");
    if (mode == "read_fails") throw PlatformError("value_get", static_cast<std::int64_t>(0x80131505), "the value cannot be read");
    if (mode == "mismatch" && !shown.empty()) return Text(u"（另一段文字）");
    return shown;
}

void Client::on_restored(const WindowRef& w) {
    const double settle = s_.knob_d("restore_settle");
    if (!(settle > 0)) return;
    const Rect normal = w->rect;
    w->rect = Rect{normal.left, normal.top, normal.left + 160, normal.top + 28};
    std::weak_ptr<Window> weak = w;
    later(settle, [this, weak, normal] {
        auto win = weak.lock();
        if (!win || !win->alive) return;
        win->rect = normal;
        on_window_resized(win);
    });
}

}  // namespace pellix::platform::simulated
