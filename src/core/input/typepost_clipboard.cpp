#include <stdexcept>

#include "core/input/typepost.h"
#include "platform/portable/clipboard_text.h"

namespace pellix::core::typepost {

namespace {

// A text with an unpaired surrogate cannot be encoded as UTF-16: it is refused before the
// clipboard is touched, as the host's own encoder refuses it.
void require_encodable(const Text& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t u = t[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
            t[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            throw std::invalid_argument("text holds an unpaired surrogate; it cannot be encoded");
        }
    }
}

}  // namespace

bool _open_clipboard_retry(Handle hwnd, int retries, double delay_sec) {
    return platform::open_clipboard_retry(hwnd, retries, delay_sec);
}

bool set_clipboard_text(const Text& text) {
    require_encodable(text);
    return platform::write_clipboard_text(text);
}

std::optional<Text> get_clipboard_text() { return platform::read_clipboard_text(); }

}  // namespace pellix::core::typepost
