// The sender verdict: from one avatar probe, whether a message item is the caller's own and who
// sent it. The probe right-clicks the avatar's place on the left of the item; the caller's own
// messages carry no avatar there, so only another person's message opens the avatar menu.
// Callers release the host's GIL around these calls.
#pragma once

#include <functional>
#include <optional>

#include "core/face_tapper/face_tapper.h"
#include "host/pyre.h"

namespace pellix::core::poster_probe {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr char MODULE_NAME[] = "pellix.infra.uia.poster_probe";
inline constexpr char16_t GROUP_TITLE_PATTERN[] = u"[(（]\\s*\\d+\\s*[)）]\\s*$";

// (is the caller's own message, sender): (none, none), (false, name), (false, none),
// (false, title) or (true, none).
struct SenderVerdict {
    std::optional<bool> is_self;
    std::optional<Text> sender;
};

// The title, trimmed as the host trims, ends in a bracketed member count.
bool is_group_chat_title(const std::optional<Text>& title, const host::Regex& group_title_re);

// The window element's Name, trimmed; empty when absent or unreadable. Never fails.
Text window_title(const std::optional<Element>& win);

// The verdict of one probe. `probe` is called exactly once; its ordinary errors give (none, none)
// with a warning and the traceback. No name and no menu in a window that is gone (the probe clicked
// nothing) give (none, none) too. `keywords` are the avatar prober's menu keyword tables.
SenderVerdict resolve_by_click(const std::function<face_tapper::AvatarProbe()>& probe,
                               const face_tapper::Constants& keywords, const std::optional<Element>& win,
                               const std::optional<Text>& chat_title, const host::Regex& group_title_re);

// Escape posted to a pop-up window; a failure is logged, never raised.
void close_popup_with_escape(Handle popup_hwnd);

// The element's process id, 0 when absent or unreadable. Never fails.
std::uint32_t get_pid(const std::optional<Element>& ctrl);

}  // namespace pellix::core::poster_probe
