// The portable tier's pictures and file lists: DIB decoding, DROPFILES both ways, and the media
// reader over the simulated clipboard (which form wins, malformed blocks, the clipboard closed).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <vector>

#include "platform/portable/dib.h"
#include "platform/portable/dropfiles.h"
#include "sim_fixture.h"

namespace {

using namespace pellix::platform;
using simtest::B;
using simtest::S;
using pellix::platform::simulated::JVal;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Dib {
    std::uint32_t header = 40;
    std::int32_t width = 2, height = 2;
    std::uint16_t bits = 32;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks;   // after a 40-byte header, or inside a larger one
    Bytes pixels;                       // as stored

    Bytes block() const {
        Bytes b;
        put32(b, header);
        put32(b, static_cast<std::uint32_t>(width));
        put32(b, static_cast<std::uint32_t>(height));
        put16(b, 1);
        put16(b, bits);
        put32(b, compression);
        put32(b, static_cast<std::uint32_t>(pixels.size()));
        put32(b, 0), put32(b, 0), put32(b, colours_used), put32(b, 0);
        for (auto m : masks) put32(b, m);
        while (b.size() < header) b.push_back(0);
        for (std::uint32_t i = 0; i < colours_used; ++i) put32(b, 0xDEADBEEF);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

std::optional<Picture> decode(const Bytes& b) { return decode_dib(b.data(), b.size()); }

// Two rows of two pixels as stored bottom-up: the picture's top row is stored second.
const Bytes kBottomUp = {1, 2, 3, 255, 4, 5, 6, 255, /* top row: */ 7, 8, 9, 255, 10, 11, 12, 255};
const Bytes kTopDown = {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};

TEST(DibDecoding, RowOrderPaddingHeadersAndMasksGiveTopDownBgra) {
    Dib plain;
    plain.pixels = kBottomUp;
    auto p = decode(plain.block());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 2);
    EXPECT_EQ(p->height, 2);
    EXPECT_EQ(p->bgra, kTopDown);

    Dib top_down = plain;
    top_down.height = -2;
    top_down.pixels = kTopDown;
    EXPECT_EQ(decode(top_down.block())->bgra, kTopDown);

    // 24 bits, a 3-pixel row padded to 12 bytes; alpha comes out opaque
    Dib rgb24;
    rgb24.width = 3, rgb24.height = 1, rgb24.bits = 24;
    rgb24.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(decode(rgb24.block())->bgra, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));

    // the masks after a BITMAPINFOHEADER, a colour table before the pixels
    Dib fields;
    fields.compression = 3, fields.height = 1, fields.colours_used = 2;
    fields.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};   // red in the low byte
    fields.pixels = {10, 20, 30, 0, 40, 50, 60, 0};
    EXPECT_EQ(decode(fields.block())->bgra, (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));

    // a V5 header carries its masks, alpha included
    Dib v5;
    v5.header = 124, v5.compression = 3, v5.height = 1, v5.width = 1;
    v5.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    v5.pixels = {1, 2, 3, 128};
    EXPECT_EQ(decode(v5.block())->bgra, (Bytes{1, 2, 3, 128}));
}

TEST(DibDecoding, AllZeroAlphaMeansOpaqueOtherwiseAlphaIsKept) {
    Dib zero;
    zero.height = 1;
    zero.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(decode(zero.block())->bgra, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    Dib mixed = zero;
    mixed.pixels = {1, 2, 3, 0, 4, 5, 6, 7};
    EXPECT_EQ(decode(mixed.block())->bgra, mixed.pixels);
    // the same for a V5 picture whose alpha mask selects bytes that are all zero
    Dib v5 = zero;
    v5.header = 124, v5.compression = 3;
    v5.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    EXPECT_EQ(decode(v5.block())->bgra, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    v5.pixels = mixed.pixels;
    EXPECT_EQ(decode(v5.block())->bgra, mixed.pixels);
}

TEST(DibDecoding, MalformedOrUnsupportedBlocksGiveNothing) {
    Dib ok;
    ok.pixels = kBottomUp;
    const Bytes good = ok.block();
    std::vector<std::pair<const char*, Bytes>> cases;
    cases.emplace_back("short pixels", Bytes(good.begin(), good.end() - 1));
    cases.emplace_back("short header", Bytes(good.begin(), good.begin() + 30));
    auto variant = [&](const char* what, auto change) {
        Dib d = ok;
        change(d);
        cases.emplace_back(what, d.block());
    };
    variant("8 bits", [](Dib& d) { d.bits = 8; });
    variant("run-length", [](Dib& d) { d.compression = 1; });
    variant("24-bit fields", [](Dib& d) { d.bits = 24, d.compression = 3; });
    variant("zero width", [](Dib& d) { d.width = 0; });
    variant("zero height", [](Dib& d) { d.height = 0; });
    variant("least height", [](Dib& d) { d.height = INT32_MIN; });
    variant("huge width", [](Dib& d) { d.width = INT32_MAX; });
    Bytes table_too_long = good;
    table_too_long[35] = 0x40;   // biClrUsed: a colour table of 2^30 entries
    cases.emplace_back("colour table past the end", table_too_long);
    Bytes header_too_big = good;
    header_too_big[0] = 0xFF, header_too_big[1] = 0xFF;
    cases.emplace_back("header beyond the block", header_too_big);
    for (const auto& [what, block] : cases) EXPECT_FALSE(decode(block)) << what;
    EXPECT_FALSE(decode_dib(nullptr, 0));
}

TEST(Dropfiles, WideListsRoundTripAnsiListsDecodeAndTruncatedOnesAreRefused) {
    for (const auto& paths : {std::vector<Text>{}, std::vector<Text>{u"C:\\收到\\报告.pdf", u"D:\\a b\\.profile"}}) {
        const Bytes b = dropfiles_block(paths);
        EXPECT_EQ(dropfiles_paths(b.data(), b.size(), nullptr), paths);
    }
    Bytes ansi;
    put32(ansi, 20), put32(ansi, 0), put32(ansi, 0), put32(ansi, 0), put32(ansi, 0);
    for (const char* p : {"C:\\caf\xe9.txt", "x"}) ansi.insert(ansi.end(), p, p + std::strlen(p) + 1);
    ansi.push_back(0);
    EXPECT_EQ(dropfiles_paths(ansi.data(), ansi.size(), latin1_text), (std::vector<Text>{u"C:\\café.txt", u"x"}));

    const Bytes good = dropfiles_block({u"C:\\a.txt"});
    EXPECT_FALSE(dropfiles_paths(good.data(), good.size() - 2, nullptr));   // no closing NUL
    Bytes far = good;
    far[0] = 0xF0;   // pFiles beyond the block
    EXPECT_FALSE(dropfiles_paths(far.data(), far.size(), nullptr));
    EXPECT_FALSE(dropfiles_paths(good.data(), 12, nullptr));
}

class ClipboardMediaTest : public simtest::SimTest {
protected:
    void offer(std::map<std::uint32_t, Bytes> formats) {
        S().clipboard_replace("script", 0, formats, true);
    }
    ClipboardMedia read() { return B().media().read_clipboard_media(); }
    bool clipboard_closed() { return !S().clipboard_holder(); }
};

TEST_F(ClipboardMediaTest, PictureWinsAndAnUndecodablePictureGivesWayToFiles) {
    Dib dib;
    dib.pixels = kBottomUp;
    const Bytes files = dropfiles_block({u"/tmp/a.png"});
    offer({{CF_DIB_, dib.block()}, {CF_HDROP_, files}});
    auto got = read();
    ASSERT_EQ(got.kind, ClipboardMedia::Kind::Picture);
    EXPECT_EQ(got.picture.bgra, kTopDown);

    Dib broken = dib;
    broken.bits = 8;
    offer({{CF_DIB_, broken.block()}, {CF_HDROP_, files}});
    got = read();
    ASSERT_EQ(got.kind, ClipboardMedia::Kind::Files);
    EXPECT_EQ(got.files, std::vector<Text>{u"/tmp/a.png"});

    offer({{CF_HDROP_, dropfiles_block({})}});
    got = read();
    EXPECT_EQ(got.kind, ClipboardMedia::Kind::Files);
    EXPECT_TRUE(got.files.empty());

    offer({{CF_UNICODETEXT_, Bytes{'x', 0, 0, 0}}});
    EXPECT_EQ(read().kind, ClipboardMedia::Kind::Nothing);
    EXPECT_TRUE(clipboard_closed());
}

TEST_F(ClipboardMediaTest, MalformedBlocksAndABusyClipboardThrowWithTheClipboardClosed) {
    Dib broken;
    broken.bits = 8;
    offer({{CF_DIB_, broken.block()}});
    EXPECT_THROW(read(), PlatformError);
    EXPECT_TRUE(clipboard_closed());
    offer({{CF_HDROP_, Bytes{20, 0, 0, 0}}});
    EXPECT_THROW(read(), PlatformError);
    EXPECT_TRUE(clipboard_closed());
    S().set_knob("clipboard_held", JVal(1));
    EXPECT_THROW(read(), PlatformError);
}

}  // namespace
