// Clipboard and global memory: text and file-list round trips, and the clipboard's failure values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/portable/clipboard_text.h"
#include "platform/win32/win32_backend.h"
#include "support/clipboard_blocks.h"
#include "support/standin_session.h"

#include <shellapi.h>

namespace {

using namespace wintest;
namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

pl::Clipboard& cb() { return pl::backend().clipboard(); }

class Win32ClipboardText : public ::testing::TestWithParam<Text> {};

TEST_P(Win32ClipboardText, UnicodeTextRoundTripsUnchanged) {
    const auto block = unicode_text_block(GetParam());
    ASSERT_TRUE(put_clipboard_block(pl::CF_UNICODETEXT_, block));
    auto back = read_clipboard_block(pl::CF_UNICODETEXT_);
    ASSERT_TRUE(back.has_value());
    // The system may round the block up; the text and its terminator come back first.
    ASSERT_GE(back->size(), block.size());
    EXPECT_EQ(std::vector<unsigned char>(back->begin(), back->begin() + block.size()), block);
}

INSTANTIATE_TEST_SUITE_P(Texts, Win32ClipboardText,
                         ::testing::Values(Text(u"中文消息：你好，世界"), Text(u""),
                                           Text(u"line one\r\nline two\t😀"),
                                           Text(u"{Enter}^v%s")));

TEST(Win32Clipboard, FileListRoundTripsAsWideDropfiles) {
    const std::vector<Text> paths = {u"C:\\users\\测试\\文件一.txt", u"C:\\数据\\图片 二.png",
                                     u"D:\\a.b"};
    const auto block = dropfiles_block(paths);
    ASSERT_TRUE(put_clipboard_block(pl::CF_HDROP_, block));
    auto back = read_clipboard_block(pl::CF_HDROP_);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(paths_of_dropfiles(*back), paths);
    EXPECT_FALSE(read_clipboard_block(pl::CF_UNICODETEXT_).has_value());

    // The shell reads the same block as the same list of files.
    ASSERT_TRUE(cb().open(0));
    auto drop = reinterpret_cast<HDROP>(cb().get_data(pl::CF_HDROP_));
    ASSERT_NE(drop, nullptr);
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), paths.size());
    for (UINT i = 0; i < paths.size(); ++i) {
        wchar_t name[MAX_PATH] = {};
        UINT n = DragQueryFileW(drop, i, name, MAX_PATH);
        EXPECT_EQ(Text(reinterpret_cast<const char16_t*>(name), n), paths[i]);
    }
    EXPECT_TRUE(cb().close());
}

TEST(Win32Clipboard, OpenFailsWhileAnotherWindowHoldsIt) {
    auto& s = StandinSession::get();
    auto& win = pl::backend().windows();
    auto held = win.send_message_timeout(s.main, standin::kCmdHoldClipboard, 0, pl::MsgArg::of(0), 0, 5000);
    ASSERT_TRUE(held.ok);
    ASSERT_EQ(held.result, 1u);
    EXPECT_FALSE(cb().open(0));
    ASSERT_TRUE(win.send_message_timeout(s.main, standin::kCmdReleaseClipboard, 0, pl::MsgArg::of(0), 0, 5000).ok);
    ASSERT_TRUE(cb().open(0));
    EXPECT_TRUE(cb().close());
}

// Right after a copy other programs' clipboard listeners hold the clipboard for a moment: the
// media read waits for it instead of reporting the content missing.
TEST(Win32Clipboard, MediaReadWaitsForAClipboardHeldBriefly) {
    const std::vector<Text> paths = {u"C:\\数据\\held.png"};
    ASSERT_TRUE(put_clipboard_block(pl::CF_HDROP_, dropfiles_block(paths)));
    std::promise<bool> opened;
    std::thread holder([&] {
        // A window of its own: wine lets a second opener without a window in while the holder
        // has none either.
        HWND own = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const bool ok = own && ::OpenClipboard(own) != FALSE;
        opened.set_value(ok);
        if (ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::CloseClipboard();
        }
        if (own) ::DestroyWindow(own);
    });
    ASSERT_TRUE(opened.get_future().get());
    pl::ClipboardMedia media;
    EXPECT_NO_THROW(media = pl::backend().media().read_clipboard_media());
    holder.join();
    EXPECT_EQ(media.kind, pl::ClipboardMedia::Kind::Files);
    EXPECT_EQ(media.files, paths);
}

// A write leaves the clipboard owned by the library's hidden window (an owner-less EmptyClipboard
// would make SetClipboardData fail on Windows), whose own thread answers the WM_DESTROYCLIPBOARD
// another program's EmptyClipboard sends it. The window and its thread go with the backend's
// threads at exit and come back with the next write.
TEST(Win32Clipboard, TheLibrarysOwnWindowOwnsWhatItWritesAndAnswersAnotherProgramsEmpty) {
    auto& owner = dynamic_cast<w::Win32Clipboard&>(cb()).owner();
    auto& s = StandinSession::get();
    auto& win = pl::backend().windows();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(pl::write_clipboard_text(u"owned"));
        HWND own = ::GetClipboardOwner();
        ASSERT_NE(own, nullptr) << "written without an owner window";
        EXPECT_EQ(own, owner.window());
        DWORD pid = 0;
        const DWORD thread = ::GetWindowThreadProcessId(own, &pid);
        EXPECT_EQ(pid, ::GetCurrentProcessId());
        EXPECT_NE(thread, ::GetCurrentThreadId());

        auto emptied = win.send_message_timeout(s.main, standin::kCmdEmptyClipboard, 0, pl::MsgArg::of(0), 0, 5000);
        ASSERT_TRUE(emptied.ok) << "the other program's EmptyClipboard did not return";
        EXPECT_EQ(emptied.result, 1u);
        EXPECT_EQ(::GetClipboardOwner(), w::to_native(s.main));
        EXPECT_FALSE(::IsClipboardFormatAvailable(CF_UNICODETEXT));

        pl::stop_backend_threads();
        EXPECT_FALSE(::IsWindow(own));
        EXPECT_TRUE(thread_ended(thread));
    }
}

// Puts `text` on the clipboard the caller holds open (already emptied): true once the clipboard
// took the block.
bool set_open_clipboard_text(const Text& text) {
    const auto bytes = pl::unicode_text_block(text);
    Handle h = cb().global_alloc(pl::GMEM_MOVEABLE_, bytes.size());
    if (h == 0) return false;
    pl::OwnedBlock block(cb(), h);
    if (!pl::fill_block(cb(), h, bytes) || cb().set_data(pl::CF_UNICODETEXT_, h) == 0) return false;
    block.release();
    return true;
}

// What became of one write: not opened (nothing touched), or opened and then whole (the text read
// back inside the same session) or broken (emptied, then refused or read back otherwise).
enum class Write { NotOpened, Whole, Broken };

// The write pauses between its empty and its set, as one of a large block does.
Write write_and_read_back(const Text& text) {
    if (!pl::open_clipboard_within(cb(), 0, 5.0)) return Write::NotOpened;
    pl::ClipboardCloser closer(cb());
    if (!cb().empty()) return Write::Broken;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!set_open_clipboard_text(text)) return Write::Broken;
    const auto back = pl::read_open_block(cb(), pl::CF_UNICODETEXT_);
    const auto want = unicode_text_block(text);
    if (!back || back->size() < want.size() || !std::equal(want.begin(), want.end(), back->begin()))
        return Write::Broken;
    return Write::Whole;
}

HWND open_clipboard_window() { return ::GetOpenClipboardWindow(); }

// The exit's stop of the backend's threads meets a write between its empty and its set: the owner
// window stays until the write closes the clipboard, no other program gets in meanwhile, and the
// stop then ends window and thread.
TEST(Win32Clipboard, AWriteUnderWayWhenTheBackendsThreadsStopCompletesWholeWithOthersKeptOut) {
    auto& s = StandinSession::get();
    auto& win = pl::backend().windows();
    const Text text = u"whole through the stop";
    ASSERT_TRUE(cb().open(0));
    HWND own = open_clipboard_window();
    const DWORD own_thread = ::GetWindowThreadProcessId(own, nullptr);
    std::promise<void> stopped;
    auto stop_done = stopped.get_future();
    std::thread stopper;
    {
        pl::ClipboardCloser closer(cb());
        EXPECT_TRUE(cb().empty());
        stopper = std::thread([&] {
            pl::stop_backend_threads();
            stopped.set_value();
        });
        // Time for a stop that does not wait to do its harm.
        EXPECT_EQ(stop_done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the stop ended while a write held the clipboard";
        EXPECT_TRUE(::IsWindow(own));
        auto held = win.send_message_timeout(s.main, standin::kCmdHoldClipboard, 0, pl::MsgArg::of(0), 0, 5000);
        EXPECT_TRUE(held.ok);
        EXPECT_EQ(held.result, 0u) << "another program opened the clipboard in the middle of the write";
        if (held.ok && held.result != 0)
            win.send_message_timeout(s.main, standin::kCmdReleaseClipboard, 0, pl::MsgArg::of(0), 0, 5000);
        EXPECT_TRUE(set_open_clipboard_text(text)) << "SetClipboardData failed, error " << ::GetLastError();
    }
    stopper.join();
    EXPECT_FALSE(::IsWindow(own));
    EXPECT_TRUE(thread_ended(own_thread));
    EXPECT_EQ(pl::read_clipboard_text(), std::optional<Text>(text));
}

// Four threads writing at once, alone and while the backend's threads are stopped 20 times: each
// write has the clipboard to itself (the library's threads open it with one window, which the
// system does not refuse to a second thread), and an open that meets a stop waits for it and is
// served by a new owner window. Every write opens and reads back whole.
class Win32ClipboardWriters : public ::testing::TestWithParam<int> {};

TEST_P(Win32ClipboardWriters, LoseNoWrite) {
    constexpr int kWriters = 4;
    const int stops = GetParam();
    std::atomic<bool> writing{true};
    std::vector<std::map<Write, int>> tallies(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            for (int n = 0; writing.load(); ++n) {
                const std::string name = "writer " + std::to_string(i) + " write " + std::to_string(n);
                ++tallies[i][write_and_read_back(Text(name.begin(), name.end()))];
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (round < stops) pl::stop_backend_threads();
    }
    writing = false;
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) {
        auto& tally = tallies[i];
        EXPECT_EQ(tally[Write::Broken], 0) << "writer " << i << ", " << tally[Write::Whole] << " whole";
        EXPECT_EQ(tally[Write::NotOpened], 0) << "writer " << i;
        EXPECT_GT(tally[Write::Whole], 0) << "writer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, Win32ClipboardWriters, ::testing::Values(0, 20));

// A stop that cannot wait for the session to close (the session is the stopping thread's own, or
// outlasts the wait) leaves the owner window to it; a later stop ends it.
TEST(Win32Clipboard, AStopThatCannotWaitForTheSessionLeavesTheOwnerWindowToIt) {
    auto& owner = dynamic_cast<w::Win32Clipboard&>(cb()).owner();
    ASSERT_TRUE(cb().open(0));
    HWND own = open_clipboard_window();
    {
        pl::ClipboardCloser closer(cb());
        EXPECT_TRUE(cb().empty());
        pl::stop_backend_threads();
        EXPECT_TRUE(::IsWindow(own));
        EXPECT_TRUE(set_open_clipboard_text(u"own session"));
    }
    EXPECT_EQ(pl::read_clipboard_text(), std::optional<Text>(u"own session"));

    std::promise<void> emptied, finish;
    std::thread holder([&] {
        if (!cb().open(0)) return emptied.set_value();
        pl::ClipboardCloser closer(cb());
        cb().empty();
        emptied.set_value();
        finish.get_future().wait();
        EXPECT_TRUE(set_open_clipboard_text(u"long session"));
    });
    emptied.get_future().wait();
    owner.stop(50);
    EXPECT_TRUE(::IsWindow(own));
    finish.set_value();
    holder.join();
    EXPECT_EQ(pl::read_clipboard_text(), std::optional<Text>(u"long session"));
    pl::stop_backend_threads();
    EXPECT_FALSE(::IsWindow(own));
}

TEST(Win32Clipboard, CallsWithoutTheClipboardOpenReturnFailureValues) {
    EXPECT_FALSE(cb().close());
    EXPECT_FALSE(cb().empty());
}

TEST(Win32Clipboard, GlobalMemoryBlockLifecycle) {
    Handle block = cb().global_alloc(pl::GMEM_MOVEABLE_, 64);
    ASSERT_NE(block, 0u);
    EXPECT_GE(cb().global_size(block), 64u);
    void* p = cb().global_lock(block);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    EXPECT_FALSE(cb().global_unlock(block));   // Win32's value: no lock left
    EXPECT_EQ(cb().global_free(block), 0u);    // 0 is success
    EXPECT_EQ(cb().global_size(0), 0u);
}

}  // namespace
