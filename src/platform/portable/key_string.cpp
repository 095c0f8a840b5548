// The key-string parser of the element helper layer. Nothing typed is ever dropped: a brace group
// that names no key, a lone "{" and a Ctrl with no key after it are typed as their characters.
#include <cstdint>
#include <optional>

#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"

namespace pellix::platform::helpers {

namespace {

constexpr std::uint16_t VK_CONTROL = 0x11;

struct NamedKey {
    const char16_t* name;
    std::uint16_t vk;
};

constexpr NamedKey kNamedKeys[] = {
    {u"esc", 0x1B},  {u"enter", 0x0D}, {u"space", 0x20},  {u"back", 0x08},
    {u"del", 0x2E},  {u"down", 0x28},  {u"pageup", 0x21}, {u"pagedown", 0x22},
};

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

bool equals_ignoring_case(const Text& a, const char16_t* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || ascii_lower(a[i]) != b[i]) return false;
    }
    return b[i] == 0;
}

std::optional<std::uint16_t> named_key(const Text& name) {
    for (const auto& k : kNamedKeys) {
        if (equals_ignoring_case(name, k.name)) return k.vk;
    }
    return std::nullopt;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The virtual key that a character names after Ctrl: letters (either case) and digits.
std::optional<std::uint16_t> chord_key(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<std::uint16_t>(c - u'a' + u'A');
    if (c >= u'A' && c <= u'Z') return static_cast<std::uint16_t>(c);
    if (c >= u'0' && c <= u'9') return static_cast<std::uint16_t>(c);
    return std::nullopt;
}

void put_unit(std::vector<InputRecord>& out, char16_t unit) {
    out.push_back(unicode_record(unit, true));
    out.push_back(unicode_record(unit, false));
}

void put_units(std::vector<InputRecord>& out, const Text& units) {
    for (char16_t u : units) put_unit(out, u);
}

void put_key(std::vector<InputRecord>& out, std::uint16_t vk) {
    out.push_back(key_record(vk, true));
    out.push_back(key_record(vk, false));
}

class Parser {
public:
    explicit Parser(const Text& keys) : keys_(keys) {}

    std::vector<InputRecord> run() {
        std::size_t i = 0;
        while (i < keys_.size()) {
            const char16_t c = keys_[i];
            if (c == u'^') {
                hold_ctrl(keys_.substr(i, 1));
                ++i;
                continue;
            }
            if (c == u'{') {
                const auto close = keys_.find(u'}', i + 1);
                if (close != Text::npos) {
                    const Text name = keys_.substr(i + 1, close - i - 1);
                    if (equals_ignoring_case(name, u"ctrl")) {
                        hold_ctrl(keys_.substr(i, close - i + 1));
                        i = close + 1;
                        continue;
                    }
                    if (auto vk = named_key(name)) {
                        key(*vk);
                        i = close + 1;
                        continue;
                    }
                }
                // Not a key name: the brace is an ordinary character, and so is what follows.
            }
            std::size_t len = 1;
            if (is_high_surrogate(c) && i + 1 < keys_.size() && is_low_surrogate(keys_[i + 1])) len = 2;
            character(keys_.substr(i, len));
            i += len;
        }
        // A Ctrl with nothing after it: type what was written.
        if (pending_ctrl_) put_units(out_, *pending_ctrl_);
        return std::move(out_);
    }

private:
    void hold_ctrl(const Text& source) {
        // Two modifiers in a row: the first one is typed as written.
        if (pending_ctrl_) put_units(out_, *pending_ctrl_);
        pending_ctrl_ = source;
    }

    void key(std::uint16_t vk) {
        const bool ctrl = pending_ctrl_.has_value();
        pending_ctrl_.reset();
        if (ctrl) out_.push_back(key_record(VK_CONTROL, true));
        put_key(out_, vk);
        if (ctrl) out_.push_back(key_record(VK_CONTROL, false));
    }

    void character(const Text& units) {
        if (!pending_ctrl_) {
            put_units(out_, units);
            return;
        }
        if (units.size() == 1) {
            if (auto vk = chord_key(units[0])) {
                key(*vk);
                return;
            }
        }
        // Ctrl held around a character that has no key of its own.
        pending_ctrl_.reset();
        out_.push_back(key_record(VK_CONTROL, true));
        put_units(out_, units);
        out_.push_back(key_record(VK_CONTROL, false));
    }

    const Text& keys_;
    std::vector<InputRecord> out_;
    std::optional<Text> pending_ctrl_;   // the text that set Ctrl, typed as written if unused
};

}  // namespace

std::vector<InputRecord> literal_records(const Text& text) {
    std::vector<InputRecord> out;
    out.reserve(text.size() * 2);
    put_units(out, text);
    return out;
}

std::vector<InputRecord> parse_key_string(const Text& keys) {
    if (keys.size() == 1) return literal_records(keys);
    return Parser(keys).run();
}

}  // namespace pellix::platform::helpers
