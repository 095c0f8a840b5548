// Nicknames from the client's contact-profile pop-up: finding the pop-up among one process's
// windows or in the desktop tree, finding the profile view inside it and reading the nickname
// along a fixed path or by two bounded searches. Nothing in the system calls it; it keeps no
// logger and writes nothing but the error reports of the two owner-taking operations, on the
// standard error stream. Callers release the host's GIL around these calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/pyobject.h"
#include "platform/backend.h"

namespace pellix::core::alias_probe {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr char MODULE_NAME[] = "pellix.infra.uia.alias_probe";
inline constexpr char16_t WEIXIN_POP_CLASS_MAIN[] = u"mmui::ProfileUniquePop";
inline constexpr char16_t WEIXIN_POP_CLASS_ALT_PREFIX[] = u"Qt";
inline constexpr char16_t PROFILE_CLASS[] = u"mmui::ContactProfileView";
inline constexpr char16_t NICK_CLASS[] = u"mmui::XTextView";
inline constexpr char16_t NICK_AID[] = u"right_v_view.nickname_button_view.display_name_text";

// The fixed path from the profile view down to the nickname text: (ClassName, AutomationId); an
// empty AutomationId accepts any.
struct FastSpec {
    Text class_name;
    Text automation_id;
};
const std::vector<FastSpec>& fast_specs();

// ---------------------------------------------------------------- windows of one process
// `pid` is compared with each window's process id as it stands: a value outside the range of
// process ids matches no window.
std::vector<Handle> enum_top_windows_by_pid(std::int64_t pid);
bool looks_profile_popup_hwnd(Handle hwnd);
Handle popup_hwnd_quick_by_pid(std::int64_t pid);

// ---------------------------------------------------------------- the profile view
std::vector<Element> children(const std::optional<Element>& ctrl);
// These three catch nothing: a failed property read ends them with that error.
std::optional<Element> find_contact_profile_view(const std::optional<Element>& pop_root);
std::optional<Text> resolve_nick_fast(const std::optional<Element>& profile_root);
std::optional<Text> resolve_nick_by_search(const std::optional<Element>& profile_root);
std::optional<Text> read_nickname_from_popup_hwnd(Handle popup_hwnd);

// ---------------------------------------------------------------- through an owner object
// The owner is the caller's object, whose operations are called by name (_children,
// _looks_profile_popup, _find_profile_popup, _find_contact_profile_view, _resolve_nick_fast,
// _resolve_nick_by_search, get_nickname_noctx); nodes and results are whatever it hands out.

// The pop-up among the desktop's top-level elements, else in a walk of at most 300 nodes; none.
// Errors pass.
host::Object find_profile_popup(const host::Object& owner);
// Never fail: an error is reported on the standard error stream and gives none.
host::Object get_nickname_noctx(const host::Object& owner);
host::Object get_nickname(const host::Object& owner);

}  // namespace pellix::core::alias_probe
