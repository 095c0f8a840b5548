// The key-string parser: named keys, Ctrl chords, and the rule that no typed character is dropped.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"

namespace {

using pellix::platform::InputRecord;
using pellix::platform::key_record;
using pellix::platform::Text;
using pellix::platform::unicode_record;
using pellix::platform::helpers::literal_records;
using pellix::platform::helpers::parse_key_string;

// Expected events written compactly: "K1B" a key press and release, "K11+" / "K11-" a press or a
// release alone, "U005E" one UTF-16 unit typed (press and release).
std::vector<InputRecord> events(const std::string& spec) {
    std::vector<InputRecord> out;
    std::istringstream in(spec);
    std::string tok;
    while (in >> tok) {
        const char kind = tok[0];
        const char last = tok.back();
        const bool single = last == '+' || last == '-';
        const auto code = static_cast<std::uint16_t>(
            std::stoul(tok.substr(1, tok.size() - 1 - (single ? 1 : 0)), nullptr, 16));
        if (kind == 'K') {
            if (!single || last == '+') out.push_back(key_record(code, true));
            if (!single || last == '-') out.push_back(key_record(code, false));
        } else {
            out.push_back(unicode_record(static_cast<char16_t>(code), true));
            out.push_back(unicode_record(static_cast<char16_t>(code), false));
        }
    }
    return out;
}

struct Case {
    const char* label;
    Text keys;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class KeyString : public ::testing::TestWithParam<Case> {};

TEST_P(KeyString, ProducesTheRecords) {
    const Case& c = GetParam();
    EXPECT_EQ(parse_key_string(c.keys), events(c.expected)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    NamedKeys, KeyString,
    ::testing::Values(Case{"esc", u"{Esc}", "K1B"}, Case{"enter", u"{Enter}", "K0D"},
                      Case{"space", u"{Space}", "K20"}, Case{"back", u"{Back}", "K08"},
                      Case{"del", u"{Del}", "K2E"}, Case{"down", u"{Down}", "K28"},
                      Case{"pageup", u"{PageUp}", "K21"}, Case{"pagedown", u"{PageDown}", "K22"},
                      Case{"any_case", u"{ENTER}{esc}", "K0D K1B"},
                      Case{"sequence", u"ab{Enter}", "U0061 U0062 K0D"}));

INSTANTIATE_TEST_SUITE_P(
    Chords, KeyString,
    ::testing::Values(Case{"caret_v", u"^v", "K11+ K56 K11-"},
                      Case{"caret_upper_v", u"^V", "K11+ K56 K11-"},
                      Case{"caret_f", u"^f", "K11+ K46 K11-"},
                      Case{"ctrl_group_a", u"{Ctrl}a", "K11+ K41 K11-"},
                      Case{"ctrl_group_any_case", u"{CTRL}v", "K11+ K56 K11-"},
                      Case{"ctrl_named_key", u"^{Enter}", "K11+ K0D K11-"},
                      Case{"ctrl_digit", u"^1", "K11+ K31 K11-"},
                      Case{"ctrl_applies_once", u"^av", "K11+ K41 K11- U0076"},
                      Case{"ctrl_punctuation", u"^.", "K11+ U002E K11-"},
                      Case{"ctrl_then_text", u"^a{Back}x", "K11+ K41 K11- K08 U0078"}));

INSTANTIATE_TEST_SUITE_P(
    NothingDropped, KeyString,
    ::testing::Values(Case{"empty", u"", ""}, Case{"lone_caret", u"^", "U005E"},
                      Case{"lone_open_brace", u"{", "U007B"},
                      Case{"lone_close_brace", u"}", "U007D"}, Case{"lone_letter", u"v", "U0076"},
                      Case{"trailing_caret", u"a^", "U0061 U005E"},
                      Case{"trailing_ctrl_group", u"x{Ctrl}", "U0078 U007B U0043 U0074 U0072 U006C U007D"},
                      Case{"double_caret", u"^^v", "U005E K11+ K56 K11-"},
                      Case{"unknown_group", u"{Foo}", "U007B U0046 U006F U006F U007D"},
                      Case{"empty_group", u"{}", "U007B U007D"},
                      Case{"unclosed_group", u"{Enter", "U007B U0045 U006E U0074 U0065 U0072"},
                      Case{"brace_before_key", u"{{Esc}", "U007B K1B"},
                      Case{"plain_text", u"Hi 你", "U0048 U0069 U0020 U4F60"},
                      Case{"surrogate_pair", u"\U0001F600", "UD83D UDE00"},
                      Case{"pair_in_text", u"a\U0001F600b", "U0061 UD83D UDE00 U0062"},
                      Case{"lone_surrogate", Text(1, char16_t(0xD800)) + u"x", "UD800 U0078"}));

TEST(LiteralRecords, TypeNotationAsCharacters) {
    EXPECT_EQ(literal_records(u"^v{Esc}"),
              events("U005E U0076 U007B U0045 U0073 U0063 U007D"));
    EXPECT_EQ(literal_records(u"\U0001F600"), events("UD83D UDE00"));
    EXPECT_TRUE(literal_records(u"").empty());
}

}  // namespace
