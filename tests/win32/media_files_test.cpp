// Media and files of the Windows backend: pictures and file lists from the clipboard, PNG files
// written by the imaging component and read back by it, exclusive creation, copies that keep
// their times and attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/win32/apartment.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/wic_api.h"
#include "platform/win32/win32_file_ops.h"
#include "support/clipboard_blocks.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;
namespace w = pellix::platform::win32;
using pl::Text;

void put32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A 32-bit BI_RGB DIB, rows bottom-up, of a picture with top-down BGRA rows.
std::vector<unsigned char> dib_of(const pl::Picture& p) {
    std::vector<unsigned char> b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(p.width));
    put32(b, static_cast<std::uint32_t>(p.height));
    b.push_back(1), b.push_back(0), b.push_back(32), b.push_back(0);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(p.bgra.size()));
    for (int i = 0; i < 4; ++i) put32(b, 0);
    for (int y = p.height - 1; y >= 0; --y) {
        const auto* row = p.bgra.data() + static_cast<std::size_t>(y) * p.width * 4;
        b.insert(b.end(), row, row + p.width * 4);
    }
    return b;
}

pl::Picture sample_picture() {
    pl::Picture p;
    p.width = 3;
    p.height = 2;
    for (int i = 0; i < 6; ++i)
        p.bgra.insert(p.bgra.end(), {static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(200 - 20 * i),
                                     static_cast<std::uint8_t>(40 + i), 255});
    return p;
}

// A fresh folder under the system's temporary folder.
Text temp_folder(const char* tag) {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH, base);
    Text dir = w::text_of(base, n) + u"pellix-" + Text(tag, tag + std::strlen(tag)) + u"-" +
               w::text_of(std::to_wstring(GetCurrentProcessId()).c_str());
    pl::backend().files().make_dirs(dir);
    return dir;
}

std::vector<std::uint8_t> file_bytes(const Text& path) {
    std::vector<std::uint8_t> out;
    HANDLE h = CreateFileW(w::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    std::uint8_t buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.insert(out.end(), buf, buf + got);
    CloseHandle(h);
    return out;
}

// The PNG file's pixels as 32-bit BGRA, decoded by the imaging component.
pl::Picture decode_png_file(const Text& path) {
    pl::Picture out;
    w::run_in_apartment(COINIT_MULTITHREADED, [&] {
        w::ComPtr<IWICImagingFactory> factory;
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(factory.put())), S_OK);
        w::ComPtr<IWICBitmapDecoder> decoder;
        ASSERT_EQ(factory->CreateDecoderFromFilename(w::wide(path).c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, decoder.put()), S_OK);
        w::ComPtr<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
        w::ComPtr<IWICFormatConverter> converter;
        ASSERT_EQ(factory->CreateFormatConverter(converter.put()), S_OK);
        ASSERT_EQ(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom), S_OK);
        UINT width = 0, height = 0;
        ASSERT_EQ(converter->GetSize(&width, &height), S_OK);
        out.width = static_cast<std::int32_t>(width);
        out.height = static_cast<std::int32_t>(height);
        out.bgra.resize(static_cast<std::size_t>(width) * height * 4);
        ASSERT_EQ(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.bgra.size()), out.bgra.data()), S_OK);
    });
    return out;
}

TEST(Win32Media, PngWrittenByTheImagingComponentDecodesToThePicture) {
    const Text dir = temp_folder("png");
    const Text path = dir + u"\\图片_1.png";
    DeleteFileW(w::wide(path).c_str());
    const pl::Picture picture = sample_picture();
    ASSERT_TRUE(pl::backend().media().write_png(path, picture));
    const auto bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    const pl::Picture back = decode_png_file(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.bgra, picture.bgra);

    // the name is taken: nothing is written over it
    pl::Picture other = picture;
    other.bgra[0] ^= 0xFF;
    EXPECT_FALSE(pl::backend().media().write_png(path, other));
    EXPECT_EQ(file_bytes(path), bytes);
    // an empty picture is refused before any file exists
    const Text empty_path = dir + u"\\empty.png";
    EXPECT_THROW(pl::backend().media().write_png(empty_path, pl::Picture{}), pl::PlatformError);
    EXPECT_FALSE(pl::backend().files().exists(empty_path));
}

TEST(Win32Media, ClipboardPictureWinsAndFileListsAreWideOrAnsi) {
    auto& media = pl::backend().media();
    const pl::Picture picture = sample_picture();
    ASSERT_TRUE(put_clipboard_block(pl::CF_DIB_, dib_of(picture)));
    auto got = media.read_clipboard_media();
    ASSERT_EQ(got.kind, pl::ClipboardMedia::Kind::Picture);
    EXPECT_EQ(got.picture.width, 3);
    EXPECT_EQ(got.picture.bgra, picture.bgra);

    const std::vector<Text> paths = {u"C:\\收到\\报告.pdf", u"D:\\a.tar.gz"};
    ASSERT_TRUE(put_clipboard_block(pl::CF_HDROP_, dropfiles_block(paths)));
    got = media.read_clipboard_media();
    ASSERT_EQ(got.kind, pl::ClipboardMedia::Kind::Files);
    EXPECT_EQ(got.files, paths);

    std::vector<unsigned char> ansi;
    put32(ansi, 20), put32(ansi, 0), put32(ansi, 0), put32(ansi, 0), put32(ansi, 0);   // fWide 0
    for (const char* p : {"C:\\a.txt", "C:\\b c.txt"}) ansi.insert(ansi.end(), p, p + std::strlen(p) + 1);
    ansi.push_back(0);
    ASSERT_TRUE(put_clipboard_block(pl::CF_HDROP_, ansi));
    got = media.read_clipboard_media();
    ASSERT_EQ(got.kind, pl::ClipboardMedia::Kind::Files);
    EXPECT_EQ(got.files, (std::vector<Text>{u"C:\\a.txt", u"C:\\b c.txt"}));

    ASSERT_TRUE(put_clipboard_block(pl::CF_UNICODETEXT_, unicode_text_block(u"[图片]")));
    EXPECT_EQ(media.read_clipboard_media().kind, pl::ClipboardMedia::Kind::Nothing);
    // the clipboard was closed on every way out
    ASSERT_TRUE(pl::backend().clipboard().open(0));
    EXPECT_TRUE(pl::backend().clipboard().close());
}

TEST(Win32Files, CopiesKeepTimesAndAttributesAndNeverOverwrite) {
    auto& files = pl::backend().files();
    const Text dir = temp_folder("copy");
    const Text nested = files.join(files.join(dir, u"新 文件夹"), u"weixin_file");
    files.make_dirs(nested);
    files.make_dirs(nested);   // an existing folder is no error
    EXPECT_TRUE(files.exists(nested));
    EXPECT_FALSE(files.is_regular_file(nested));

    const Text source = files.join(dir, u"报告.pdf");
    DeleteFileW(w::wide(source).c_str());
    ASSERT_TRUE(files.write_new_file(source, {1, 2, 3, 4, 5}));
    EXPECT_FALSE(files.write_new_file(source, {9}));
    EXPECT_TRUE(files.is_regular_file(source));
    EXPECT_THROW(files.make_dirs(files.join(source, u"below")), pl::PlatformError);

    FILETIME access{0x11111100u, 0x01D00000u}, write{0x22222200u, 0x01C00000u};
    {
        HANDLE h = CreateFileW(w::wide(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
        CloseHandle(h);
    }
    SetFileAttributesW(w::wide(source).c_str(), FILE_ATTRIBUTE_READONLY);
    const Text copy = files.join(nested, files.file_name(source));
    SetFileAttributesW(w::wide(copy).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(w::wide(copy).c_str());
    ASSERT_TRUE(files.copy_file(source, copy));
    WIN32_FILE_ATTRIBUTE_DATA data;   // before reading the copy, which touches its access time
    ASSERT_TRUE(GetFileAttributesExW(w::wide(copy).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &write), 0);
    EXPECT_EQ(CompareFileTime(&data.ftLastAccessTime, &access), 0);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(file_bytes(copy), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    // a taken name: false and untouched; a missing source: an error and no file left behind
    EXPECT_FALSE(files.copy_file(files.join(dir, u"missing.bin"), copy));
    EXPECT_EQ(file_bytes(copy), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    const Text orphan = files.join(nested, u"orphan.bin");
    EXPECT_THROW(files.copy_file(files.join(dir, u"missing.bin"), orphan), pl::PlatformError);
    EXPECT_FALSE(files.exists(orphan));
    // a path holding U+0000 names nothing: the system would read it only up to that unit
    const Text cut = source + Text(1, u'\0') + u"x";
    EXPECT_FALSE(files.exists(cut));
    EXPECT_FALSE(files.is_regular_file(cut));
    EXPECT_THROW(files.make_dirs(files.join(dir, Text(u"n") + Text(1, u'\0') + u"x")), pl::PlatformError);
    EXPECT_THROW(files.write_new_file(cut, {1}), pl::PlatformError);
    EXPECT_THROW(files.copy_file(source, cut), pl::PlatformError);
    EXPECT_FALSE(files.exists(files.join(dir, u"n")));
    SetFileAttributesW(w::wide(source).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(w::wide(copy).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Paths past MAX_PATH work whether or not the system's long-path support is switched on.
TEST(Win32Files, LongPathsAreMadeWrittenAndCopied) {
    auto& files = pl::backend().files();
    Text dir = temp_folder("long");
    while (dir.size() < 300) dir = files.join(dir, u"一个很长的文件夹名字-a-rather-long-folder-name");
    files.make_dirs(dir);
    EXPECT_TRUE(files.exists(dir));
    const Text source = files.join(dir, u"原件.bin"), copy = files.join(dir, u"副本.bin");
    ASSERT_TRUE(files.write_new_file(source, {7, 8, 9}));
    EXPECT_TRUE(files.is_regular_file(source));
    ASSERT_TRUE(files.copy_file(source, copy));
    EXPECT_TRUE(files.is_regular_file(copy));
    EXPECT_FALSE(files.copy_file(source, copy));   // taken: still seen at that length
    const std::wstring native = w::native_path(copy);
    EXPECT_EQ(native.rfind(L"\\\\?\\", 0), 0u);
    HANDLE h = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char bytes[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, bytes, sizeof bytes, &got, nullptr));
    CloseHandle(h);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + got), (std::vector<unsigned char>{7, 8, 9}));
    // short paths pass unchanged
    EXPECT_EQ(w::native_path(u"C:\\a\\b.txt"), L"C:\\a\\b.txt");
}

// "Relative paths are always limited to a total of MAX_PATH characters": a short relative path
// under a deep current folder is long in full and goes out as a full "\\?\" path.
TEST(Win32Files, ARelativePathLongOnlyInFullGoesThroughItsFullPath) {
    auto& files = pl::backend().files();
    Text dir = temp_folder("relative");
    while (dir.size() < 200) dir = files.join(dir, u"深一层-one-level-deeper");   // settable as the current folder
    files.make_dirs(dir);
    wchar_t before[MAX_PATH + 1] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(w::wide(dir).c_str()));
    struct Restore {
        const wchar_t* dir;
        ~Restore() { SetCurrentDirectoryW(dir); }
    } restore{before};

    const Text name = u"a-short-relative-name-of-some-sixty-units-相对路径-000000000.bin";
    ASSERT_LT(name.size(), MAX_PATH - 12u);
    ASSERT_GE(dir.size() + 1 + name.size(), MAX_PATH - 12u);
    EXPECT_EQ(w::native_path(name), L"\\\\?\\" + w::wide(files.join(dir, name)));
    DeleteFileW(w::native_path(name).c_str());
    ASSERT_TRUE(files.write_new_file(name, {5}));
    EXPECT_TRUE(files.is_regular_file(name));
    EXPECT_EQ(file_bytes(w::text_of(w::native_path(name).c_str())), (std::vector<std::uint8_t>{5}));
    // relative paths that stay short pass unchanged
    EXPECT_EQ(w::native_path(u"short.bin"), L"short.bin");
}

// An indexer or a virus scanner may open a new file before the copy has set its times: the copy
// still succeeds, whatever the other opener's share mode.
TEST(Win32Files, CopyTimesAreSetWhileAnotherHandleHoldsTheFreshCopy) {
    auto& files = pl::backend().files();
    const Text path = files.join(temp_folder("held"), u"fresh.bin");
    DeleteFileW(w::wide(path).c_str());
    ASSERT_TRUE(files.write_new_file(path, {1}));
    const FILETIME access{0x11111100u, 0x01D00000u}, write{0x22222200u, 0x01C00000u};
    for (DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ}}) {
        HANDLE other = CreateFileW(w::wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(w::stamp_copy_times(w::wide(path), access, write), 0u) << "share mode " << share;
        CloseHandle(other);
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(w::wide(path).c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &write), 0);
    }
}

TEST(Win32Files, PathsFollowWindowsRules) {
    auto& files = pl::backend().files();
    struct Case {
        Text dir, name, joined;
    };
    for (const auto& c : {Case{u"C:\\base", u"weixin_file", u"C:\\base\\weixin_file"},
                          Case{u"C:\\base\\", u"a.txt", u"C:\\base\\a.txt"}, Case{u"C:/base/", u"a.txt", u"C:/base/a.txt"},
                          Case{u"C:", u"a.txt", u"C:a.txt"}, Case{u"", u"a.txt", u"a.txt"},
                          Case{u"rel\\dir", u"x", u"rel\\dir\\x"}})
        EXPECT_EQ(files.join(c.dir, c.name), c.joined);
    for (const auto& [path, name] : std::vector<std::pair<Text, Text>>{
             {u"C:\\a\\b.txt", u"b.txt"}, {u"C:/a/b.txt", u"b.txt"}, {u"C:b.txt", u"b.txt"},
             {u"\\\\server\\share\\d\\.profile", u".profile"}, {u"noext", u"noext"}, {u"C:\\a\\", u""}})
        EXPECT_EQ(files.file_name(path), name);
    EXPECT_FALSE(files.current_dir().empty());
}

}  // namespace
