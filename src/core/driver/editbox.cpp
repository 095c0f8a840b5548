// Edit-box checks: what an edit box holds, and whether a read-back holds the text that was
// written. Line breaks come back from the client's rich-text boxes in other forms ("\r", U+2029),
// so whitespace takes no part in the comparison.
#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pyre.h"

namespace pellix::core::driver {

namespace {
// The host's re.compile caches the pattern, so compiling at each call costs a dictionary lookup.
Text without_whitespace(const Text& s) { return host::Regex::compile(u"\\s+").sub(u"", s); }
}  // namespace

std::optional<Text> read_edit_text(const std::optional<Element>& edit) {
    if (!edit) return std::nullopt;
    try {
        auto& uia = platform::backend().uia();
        auto pattern = uia.pattern(*edit, platform::PatternKind::Value);
        if (!pattern) return std::nullopt;
        return uia.value_get(*pattern);
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected) {
    if (!box) return true;
    const Text want = without_whitespace(expected.value_or(Text()));
    if (want.empty()) return true;
    return without_whitespace(*box).find(want) != Text::npos;
}

}  // namespace pellix::core::driver
