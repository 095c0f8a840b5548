// Byte layout of the clipboard blocks the input primitives write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/copytray.h"
#include "platform/portable/clipboard_text.h"

namespace {

std::vector<unsigned> bytes_of(const std::vector<std::byte>& b) {
    std::vector<unsigned> out;
    for (auto x : b) out.push_back(static_cast<unsigned>(x));
    return out;
}

}  // namespace

TEST(InputBlocks, UnicodeTextBlocks) {
    struct Case {
        std::u16string text;
        std::vector<unsigned> bytes;
    };
    const std::vector<Case> cases = {
        {u"", {0, 0}},
        {u"ab", {0x61, 0, 0x62, 0, 0, 0}},
        {u"\U0001F600", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
        {std::u16string(u"a\0b", 3), {0x61, 0, 0, 0, 0x62, 0, 0, 0}},
        {u"\xD800", {0x00, 0xD8, 0, 0}},   // copied unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_of(pellix::platform::unicode_text_block(c.text)), c.bytes);
    }
}

TEST(InputBlocks, DropFilesOfOneEightUnitPath) {
    const auto block = bytes_of(pellix::core::copytray::dropfiles_block({u"C:\\a.txt"}));
    std::vector<unsigned> expected = {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (char16_t u : std::u16string(u"C:\\a.txt")) {
        expected.push_back(u & 0xFF);
        expected.push_back(u >> 8);
    }
    expected.insert(expected.end(), {0, 0, 0, 0});
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block.size(), 40u);
}

TEST(InputBlocks, DropFilesKeepsOrderAndDuplicates) {
    const std::vector<std::u16string> paths = {u"/x/\u4e2d", u"/y", u"/x/\u4e2d"};
    const auto block = pellix::core::copytray::dropfiles_block(paths);
    std::size_t units = 0;
    for (const auto& p : paths) units += p.size();
    EXPECT_EQ(block.size(), 20 + 2 * (units + paths.size() + 1));
    std::u16string list;
    for (std::size_t i = 20; i + 1 < block.size(); i += 2) {
        list.push_back(static_cast<char16_t>(static_cast<unsigned>(block[i]) |
                                             (static_cast<unsigned>(block[i + 1]) << 8)));
    }
    EXPECT_EQ(list, std::u16string(u"/x/\u4e2d\0/y\0/x/\u4e2d\0\0", 14));
}
