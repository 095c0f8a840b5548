// Which side of the list a message item stands on, by where its avatar or its bubble stands.
#include "core/message/bubble_text.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::bubble_text {

namespace {

constexpr char16_t AVATAR_CLASS[] = u"mmui::ContactHeadView";

// Twice the horizontal centre, so that no half pixel is lost.
std::int64_t centre2(const platform::Rect& r) { return std::int64_t{r.left} + r.right; }

}  // namespace

std::optional<bool> own_side(const Element& item) {
    try {
        auto& uia = platform::backend().uia();
        const auto rect = uia.bounding_rectangle(item);
        if (!rect || rect->right <= rect->left) return std::nullopt;
        std::optional<bool> by_bubble;
        for (const Element& child : uia.children(item)) {
            const auto r = uia.bounding_rectangle(child);
            if (!r || r->right <= r->left) continue;
            const bool right = centre2(*r) > centre2(*rect);
            if (host::str_strip(uia.class_name(child).value_or(Text())) == AVATAR_CLASS) return right;
            if (!by_bubble) by_bubble = right;
        }
        return by_bubble;
    } catch (...) {
        host::rethrow_if_interrupt();   // gone or unreadable: nothing tells
        return std::nullopt;
    }
}

}  // namespace pellix::core::bubble_text
