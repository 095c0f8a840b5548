// Hiding the main window to the tray (which destroys it; the process, its pop-outs and the tray
// icon window stay) and reviving it by starting the client's program file again.
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

void Client::hide_main() { hide_to_tray("script"); }

// The user clicks the tray icon: the main window comes back at once, in front, as a new window.
void Client::show_main() {
    if (!running_ || main_window()) return;
    build_main(true);
    s_.event("main_shown", {{"window", jh(main_)}});
}

void Client::hide_to_tray(const char* cause) {
    auto w = main_window();
    if (!w) return;
    if (popover_) hide_popover();
    for (auto& n : detached_input_) s_.drop_window_nodes(n);
    detached_input_.clear();
    s_.close_window(w);
    main_ = 0;
    search_edit_ = search_button_ = session_list_ = chat_view_ = popover_ = toolbar_ = nullptr;
    drop_list(main_list_);
    chat_input_ = chat_input_area_ = popover_list_ = nullptr;
    inactive_ = false;
    s_.event("main_hidden", {{"cause", JVal(cause)}, {"window", jh(w->handle)}});
}

void Client::on_shell_execute(const Text& file) {
    auto* p = s_.process(kClientPid);
    if (!p || lower_ascii(file) != lower_ascii(p->image) || s_.knob_b("program_file_missing"))
        throw PlatformError("shell_execute", 2, "the system cannot find the file specified");
    if (!running_) {
        later(s_.knob_d("revive_delay"), [this] {
            if (running_) return;
            start("main");
            s_.event("client_started", {});
        });
        return;
    }
    if (auto w = main_window()) {
        s_.set_foreground(w->handle);   // the running client only shows its window
        return;
    }
    later(s_.knob_d("revive_delay"), [this] { revive_main(); });
}

void Client::revive_main() {
    if (!running_ || main_window()) return;
    build_main(true);
    s_.event("main_revived", {{"window", jh(main_)}});
}

// ---------------------------------------------------------------- activation click, needs_wake

void Client::on_foreground_request(const WindowRef& w) {
    if (w && w->handle == main_ && s_.knob_b("needs_wake")) inactive_ = true;
}

bool Client::on_mouse_message(const WindowRef& w, std::uint32_t msg, WParam wp, Point client_point, bool posted) {
    constexpr std::uint32_t WM_MOUSEMOVE_ = 0x0200, WM_LBUTTONDOWN_ = 0x0201, WM_LBUTTONUP_ = 0x0202;
    constexpr int kCorner = 10;   // the activation area: within this many pixels of the corner
    if (!on_menu_mouse(w, msg, wp, client_point, posted)) return false;
    if (msg == WM_MOUSEMOVE_ || w->handle != main_) return true;
    bool corner = client_point.x >= 0 && client_point.y >= 0 && client_point.x <= kCorner && client_point.y <= kCorner;
    if (corner && (msg == WM_LBUTTONDOWN_ || msg == WM_LBUTTONUP_)) {
        // hits no control: closes an open search pop-over and wakes the window
        if (msg == WM_LBUTTONUP_) {
            if (popover_) hide_popover();
            inactive_ = false;
            s_.event("activation_click", {{"window", jh(w->handle)}});
        }
        return false;
    }
    if (inactive_) {
        s_.event("mouse_ignored", {{"window", jh(w->handle)}, {"msg", JVal(msg)}});
        return false;
    }
    return true;
}

}  // namespace pellix::platform::simulated
