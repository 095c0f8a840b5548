// Edit-box writing: focus, clear, paste; when the clipboard cannot be filled, the text is typed.
// Typed text is always literal (Unicode records), never key-string notation: "^" or "{" in a
// message must arrive as characters, not act as keys.
#include "core/input/typepost.h"

#include "core/input/click_target.h"
#include "host/errors.h"
#include "host/pyre.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::typepost {

namespace helpers = platform::helpers;

namespace {

constexpr double kAfterFocus = 0.02;
constexpr double kAfterClear = 0.02;
constexpr double kAfterPaste = 0.05;
constexpr double kPerCharacter = 0.002;
constexpr double kAfterTyping = 0.02;
constexpr double kClearShow = 0.3;       // how long a cleared box may take to read empty
constexpr double kClearShowPoll = 0.01;
constexpr double kReadAgain = 0.02;      // before a box read that failed is made once more

void pause(double seconds) { host::interruptible_sleep(seconds); }

// One character = one code point: a surrogate pair stays together.
std::vector<Text> characters(const Text& t) {
    std::vector<Text> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t u = t[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
            t[i + 1] <= 0xDFFF) {
            out.push_back(t.substr(i, 2));
            ++i;
        } else {
            out.push_back(Text(1, u));
        }
    }
    return out;
}

// Ctrl+V keystrokes; when sending them fails, the key string "^v" instead. False when neither
// could be sent, so that the caller types the text rather than report a paste that never left. A
// paste cut short after part of it went in may have pasted: it is issued, never made again.
bool paste() {
    for (int way = 0; way < 2; ++way) {
        try {
            if (way == 0) {
                paste_via_ctrl_v();
                pause(kAfterPaste);
            } else {
                helpers::type_keys(u"^v", kAfterPaste);
            }
            return true;
        } catch (const platform::InputCutShort& e) {
            warn_if_held(e);
            pause(kAfterPaste);
            return true;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return false;
}

// Each character in its own SendInput call; a character that did not go (an error, or fewer
// events inserted than given) stops the typing with false: the rest would arrive without it.
bool type_text(const Text& t, const std::function<bool()>& keys_may_go) {
    for (const Text& ch : characters(t)) {
        if (keys_may_go && !keys_may_go()) return false;
        try {
            helpers::type_literal(std::nullopt, ch, kPerCharacter);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    }
    pause(kAfterTyping);
    return true;
}

}  // namespace

std::optional<Text> box_value(const std::optional<Element>& edit) {
    if (!edit) return std::nullopt;
    auto& uia = platform::backend().uia();
    if (const std::optional<platform::Pattern> kept = KeptPatterns::find(*edit)) {
        try {
            return uia.value_get(*kept);
        } catch (...) {
            host::rethrow_if_interrupt();
            KeptPatterns::drop(*edit);   // the read made again fetches it afresh
            return std::nullopt;
        }
    }
    try {
        auto pattern = uia.pattern(*edit, platform::PatternKind::Value);
        if (!pattern) return std::nullopt;
        KeptPatterns::keep(*edit, *pattern);
        return uia.value_get(*pattern);
    } catch (...) {
        host::rethrow_if_interrupt();
        KeptPatterns::drop(*edit);
        return std::nullopt;
    }
}

bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected) {
    if (!box) return true;
    // The host's re.compile caches the pattern, so compiling at each call costs a dictionary lookup.
    const auto without_whitespace = [](const Text& t) { return host::Regex::compile(u"\\s+").sub(u"", t); };
    const Text want = without_whitespace(expected.value_or(Text()));
    if (want.empty()) return true;
    return without_whitespace(*box).find(want) != Text::npos;
}

Text path_base_name(const Text& path) {
    Text p = path;
    if (p.size() >= 2 && p[1] == u':' &&
        ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')))
        p = p.substr(2);
    const auto cut = p.find_last_of(u"\\/");
    return cut == Text::npos ? p : p.substr(cut + 1);
}

Text as_shown(const Text& t) {
    Text out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') continue;   // "\r\n": its "\n" follows
        out.push_back(c == u'\r' || c == u'\u2028' || c == u'\u2029' ? u'\n' : c);
    }
    return host::str_strip(out);
}

Text written_form(const Text& t) {
    Text out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'\r') {
            out.push_back(t[i]);
        } else if (i + 1 >= t.size() || t[i + 1] != u'\n') {
            out.push_back(u'\n');   // a lone "\r"; in "\r\n" its "\n" follows
        }
    }
    return out;
}

std::optional<Text> box_value_twice(const Element& edit) {
    if (auto v = box_value(edit)) return v;
    pause(kReadAgain);
    return box_value(edit);
}

std::optional<Text> box_value_twice(const Element& edit, const platform::Pattern& value) {
    try {
        if (std::optional<Text> v = platform::backend().uia().value_get(value)) return v;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    pause(kReadAgain);
    return box_value(edit);
}

BoxHolds box_holds(const std::optional<Text>& box, const Text& written) {
    if (!box) return BoxHolds::Unreadable;
    const Text shown = as_shown(*box);
    const Text want = as_shown(written);
    if (shown == want) return BoxHolds::Exactly;
    if (shown.empty()) return BoxHolds::Empty;
    return !want.empty() && shown.find(want) != Text::npos ? BoxHolds::TextAndMore : BoxHolds::Other;
}

std::size_t ClearResult::removed(const std::optional<Text>& own) const {
    if (!before) return 0;
    const std::size_t held = host::str_len(as_shown(*before));
    if (!own) return held;
    switch (box_holds(before, *own)) {
    case BoxHolds::Exactly:
        return 0;
    case BoxHolds::TextAndMore: {
        // the library's text first, someone's typing after it; elsewhere in the box it is all theirs
        const Text mine = as_shown(*own);
        if (as_shown(*before).compare(0, mine.size(), mine) == 0) return held - host::str_len(mine);
        return held;
    }
    default:
        return held;
    }
}

void note_draft_removed(const host::Logger& log, const ClearResult& cleared, const DraftLines& lines,
                        std::vector<host::Value> args, const std::optional<Text>& own) {
    if (cleared.before_asked && !cleared.before) {
        log.warning(lines.unread, std::move(args));
        return;
    }
    const std::size_t removed = cleared.removed(own);
    if (removed == 0) return;
    std::vector<host::Value> all{host::Value(static_cast<unsigned long long>(removed))};
    for (auto& a : args) all.push_back(std::move(a));
    log.warning(lines.removed, std::move(all));
}

const char* ClearResult::reason() const {
    switch (how) {
    case Cleared::KeysFailed: return "清空按键（Ctrl+A、删除）没发出去";
    case Cleared::CutShort: return "清空按键（Ctrl+A、删除）只进去了一部分";
    case Cleared::NotEmpty: return "清空按键发出后输入框仍不空";
    case Cleared::Empty: break;
    }
    return "";
}

ClearResult clear_box(const Element& edit, double settle, const std::function<void()>& keys, bool read_before) {
    // Read as every other read of a box: once more when it fails (a draft removed is always said).
    std::optional<Text> before;
    if (read_before) before = box_value_twice(edit);
    const auto result = [&](Cleared how, std::optional<Text> left) {
        ClearResult r{how, std::move(left), before};
        r.before_asked = read_before;
        return r;
    };
    try {
        if (keys) keys();
        else send_ctrl_a_then_backspace();
    } catch (const platform::InputCutShort& e) {
        warn_if_held(e);
        return result(Cleared::CutShort, std::nullopt);
    } catch (...) {
        host::rethrow_if_interrupt();
        return result(Cleared::KeysFailed, std::nullopt);
    }
    pause(settle);
    const double shown_by = platform::backend().clock().now() + kClearShow;
    for (;;) {
        const std::optional<Text> left = box_value(edit);
        if (!left || host::str_strip(*left).empty()) return result(Cleared::Empty, std::nullopt);
        if (platform::backend().clock().now() >= shown_by) return result(Cleared::NotEmpty, left);
        pause(kClearShowPoll);
    }
}

bool holds_nul(const Text& t) { return t.find(u'\0') != Text::npos; }

PartResult clear_part_written(const Element& edit, const Text& written, const std::function<bool()>& keys_may_go) {
    const std::optional<Text> box = box_value_twice(edit);
    if (!box) return {PartLeft::Unknown, 0};
    const Text shown = as_shown(*box);
    if (shown.empty() || as_shown(written).find(shown) == Text::npos) return {};
    const std::size_t count = host::str_len(shown);
    if (keys_may_go && !keys_may_go()) return {PartLeft::Stays, count};
    return {clear_box(edit, kAfterClear) ? PartLeft::Cleared : PartLeft::Stays, count};
}

void note_part_left(const host::Logger& log, const PartResult& part, const PartLines& lines,
                    std::vector<host::Value> args) {
    if (part.left == PartLeft::None) return;
    if (part.left == PartLeft::Unknown) {
        log.warning(lines.unknown, std::move(args));
        return;
    }
    std::vector<host::Value> all{host::Value(static_cast<unsigned long long>(part.shown))};
    for (auto& a : args) all.push_back(std::move(a));
    if (part.left == PartLeft::Cleared) log.warning(lines.cleared, std::move(all));
    else log.error(lines.stays, std::move(all));
}

void focus_control(const std::optional<Element>& ctrl) {
    if (!ctrl) return;
    try {
        platform::backend().uia().set_focus(*ctrl);
        return;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    // The real cursor clicks whatever lies at the box's centre: only while the box's window is in
    // front and nothing lies over that point.
    try {
        click_target::click_element(*ctrl);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

bool safe_set_edit_text(const std::optional<Element>& edit, const std::optional<Text>& text,
                        const std::function<bool()>& keys_may_go, ClearResult* cleared) {
    const auto may_go = [&] { return !keys_may_go || keys_may_go(); };
    const Text t = written_form(host::str_strip(text.value_or(Text())));
    if (t.empty() || holds_nul(t)) return false;
    if (!edit) return false;
    try {
        if (!helpers::exists(*edit, 0.0, 0.0)) return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }

    focus_control(edit);
    pause(kAfterFocus);

    if (!may_go()) return false;
    // the text goes only into an emptied box: after what it still holds it would join that
    const ClearResult clear = clear_box(*edit, kAfterClear, {}, cleared != nullptr);
    if (cleared) *cleared = clear;
    if (!clear) return false;

    bool filled = false;
    try {
        filled = set_clipboard_text(t);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!may_go()) return false;
    if (filled && paste()) return true;

    return type_text(t, keys_may_go);
}

}  // namespace pellix::core::typepost
