// The sender's display name, read from the avatar element inside the item's own subtree (no click)
// or from the element that holds the keyboard focus after the right click. Both only read.
#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

constexpr char16_t CONTACT_HEAD_CLASS[] = u"mmui::ContactHeadView";
constexpr std::int64_t TREE_READ_BUDGET = 60;

}  // namespace

std::optional<Text> FaceTapper::read_nickname_from_tree(const std::optional<Element>& item,
                                                        std::int64_t expected_pid) const {
    if (!item) return std::nullopt;
    auto& uia = platform::backend().uia();
    try {
        auto walk = deskkit::iter_bfs(item, TREE_READ_BUDGET);
        while (auto node = walk.next()) {
            try {
                if (detail::trimmed(uia.class_name(*node)) != CONTACT_HEAD_CLASS) continue;
                Text name = detail::trimmed(uia.name(*node));
                if (name.empty()) continue;
                if (expected_pid != 0) {
                    // an element whose process id reads as 0 passes
                    const std::int64_t pid = uia.process_id(*node).value_or(0);
                    if (pid != 0 && pid != expected_pid) continue;
                }
                return name;
            } catch (...) {
                host::rethrow_if_interrupt();   // one unreadable element is skipped
            }
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

std::optional<Text> FaceTapper::read_nickname_from_focus(std::int64_t expected_pid) const {
    try {
        auto& uia = platform::backend().uia();
        auto focused = uia.focused_element();
        if (!focused) return std::nullopt;
        const std::int64_t pid = uia.process_id(*focused).value_or(0);
        const Text cls = detail::trimmed(uia.class_name(*focused));
        Text name = detail::trimmed(uia.name(*focused));
        // here a process id of 0 differs from every expected id
        if (expected_pid != 0 && pid != expected_pid) return std::nullopt;
        if (cls == CONTACT_HEAD_CLASS && !name.empty()) return name;
        return std::nullopt;
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

}  // namespace pellix::core::face_tapper
