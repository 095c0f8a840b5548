// The client's pop-outs whose trimmed Name equals a chat title, in window order. Two chats of one
// title have two such windows, which a lookup by title cannot tell apart: the session-list watcher
// compares the list before and after it opens a chat's row to know which window is that chat's.
#include "core/driver.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::driver {

std::vector<std::pair<Handle, Element>> WeChatDriver::chat_windows_named(const Text& title) const {
    std::vector<std::pair<Handle, Element>> out;
    const Text wanted = host::str_strip(title);
    if (wanted.empty()) return out;
    auto& uia = platform::backend().uia();
    for (const WindowRecord& rec : enum_windows()) {
        try {
            const std::uint32_t pid = get_pid(rec.hwnd);
            if (pid == 0 || !is_client_image(get_image(pid))) continue;
            auto e = uia.element_from_handle(rec.hwnd);
            if (!e) continue;
            if (host::str_strip(uia.class_name(*e).value_or(Text())) != POPOUT_CLASS) continue;
            if (host::str_strip(uia.name(*e).value_or(Text())) == wanted) out.emplace_back(rec.hwnd, *e);
        } catch (...) {
            host::rethrow_if_interrupt();   // a window gone meanwhile is no chat's window
        }
    }
    return out;
}

}  // namespace pellix::core::driver
