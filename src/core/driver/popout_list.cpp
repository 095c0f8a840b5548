// The client's pop-outs, and those whose trimmed Name equals a chat title, in window order. Two chats of one
// title have two such windows, which a lookup by title cannot tell apart: the session-list watcher
// compares the list before and after it opens a chat's row to know which window is that chat's.
// A strict look fails where a window of the client that still exists could not be read: the
// watcher must not take a window it failed to read for a window gone. A wait for a pop-out that
// a double click asked for reads only the windows that came since.
#include <algorithm>

#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::driver {

std::vector<WeChatDriver::PopoutRecord> WeChatDriver::chat_windows(const std::vector<Handle>* except,
                                                                    bool strict) const {
    std::vector<PopoutRecord> out;
    auto& uia = platform::backend().uia();
    auto& windows = platform::backend().windows();
    for (Handle h : windows.enum_windows()) {
        if (except && std::find(except->begin(), except->end(), h) != except->end()) continue;
        bool clients = false;
        try {
            const std::uint32_t pid = get_pid(h);
            if (pid == 0 || !is_client_image(get_image(pid))) continue;
            clients = true;
            auto e = uia.element_from_handle(h);
            if (!e) continue;
            if (host::str_strip(uia.class_name(*e).value_or(Text())) != POPOUT_CLASS) continue;
            const auto name = uia.name(*e);
            if (!name && strict) throw platform::PlatformError("chat_windows", 0, "a pop-out's Name cannot be read");
            out.push_back(PopoutRecord{h, *e, host::str_strip(name.value_or(Text()))});
        } catch (...) {
            host::rethrow_if_interrupt();
            // A window gone meanwhile is no chat's window; one of the client's that is still there
            // may be the very window looked for.
            if (strict && clients && windows.is_window(h))
                throw platform::PlatformError("chat_windows", 0, "a window of the client cannot be read");
        }
    }
    return out;
}

std::optional<WeChatDriver::PopoutRecord> WeChatDriver::popout_come(
    const std::vector<Handle>& open_before, double wait_sec,
    const std::function<bool(const PopoutRecord&)>& wanted, const std::function<void()>& each_look) const {
    auto& uia = platform::backend().uia();
    auto& windows = platform::backend().windows();
    const auto among = [](const std::vector<Handle>& hs, Handle h) {
        return std::find(hs.begin(), hs.end(), h) != hs.end();
    };
    std::vector<Handle> passed;            // new windows read: no pop-out of the client
    std::vector<PopoutRecord> popouts;     // new pop-outs `wanted` passed over
    const double deadline = now() + wait_sec;
    for (;;) {
        if (each_look) each_look();
        for (Handle h : windows.enum_windows()) {
            if (among(open_before, h) || among(passed, h)) continue;
            try {
                const auto seen =
                    std::find_if(popouts.begin(), popouts.end(), [&](const PopoutRecord& p) { return p.hwnd == h; });
                if (seen != popouts.end()) {
                    seen->name = host::str_strip(uia.name(seen->window).value_or(Text()));
                    if (wanted(*seen)) return *seen;
                    continue;
                }
                const std::uint32_t pid = get_pid(h);
                if (pid == 0) continue;   // gone meanwhile
                if (!is_client_image(get_image(pid))) {
                    passed.push_back(h);
                    continue;
                }
                auto e = uia.element_from_handle(h);
                if (!e) continue;
                if (host::str_strip(uia.class_name(*e).value_or(Text())) != POPOUT_CLASS) {
                    passed.push_back(h);
                    continue;
                }
                PopoutRecord found{h, *e, host::str_strip(uia.name(*e).value_or(Text()))};
                if (!wanted || wanted(found)) return found;
                popouts.push_back(std::move(found));
            } catch (...) {
                host::rethrow_if_interrupt();   // read again at the next look
            }
        }
        if (now() >= deadline) return std::nullopt;
        pause(POPOUT_LOOK_SEC);
    }
}

std::vector<std::pair<Handle, Element>> WeChatDriver::chat_windows_named(const Text& title, bool strict) const {
    std::vector<std::pair<Handle, Element>> out;
    const Text wanted = host::str_strip(title);
    if (wanted.empty()) return out;
    for (PopoutRecord& w : chat_windows(nullptr, strict))
        if (w.name == wanted) out.emplace_back(w.hwnd, std::move(w.window));
    return out;
}

}  // namespace pellix::core::driver
