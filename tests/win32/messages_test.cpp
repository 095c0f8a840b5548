// Posted and sent window messages reach the stand-in's window procedure with their parameters.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

constexpr std::uint32_t kAbortIfHung = 0x0002;   // SMTO_ABORTIFHUNG

// lParam of a mouse message, packed as the library packs it (64-bit arithmetic, no sign spill).
pl::LParam point_lparam(int x, int y) {
    return static_cast<pl::LParam>((static_cast<std::uint64_t>(y & 0xFFFF) << 16) |
                                   static_cast<std::uint64_t>(x & 0xFFFF));
}

struct Msg {
    unsigned msg;
    std::uint64_t wparam;
    std::uint64_t lparam;
    bool operator==(const Msg& o) const {
        return msg == o.msg && wparam == o.wparam && lparam == o.lparam;
    }
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << std::hex << "{0x" << m.msg << ", 0x" << m.wparam << ", 0x" << m.lparam << "}"
              << std::dec;
}

std::vector<Msg> of_window(const std::vector<LogLine>& lines, const std::string& window) {
    std::vector<Msg> out;
    for (const auto& l : lines) {
        if (l.window == window) out.push_back(Msg{l.msg, l.wparam, l.lparam});
    }
    return out;
}

// Whether `want` occurs in `got` in order (other messages may come between, e.g. the WM_CHAR
// the stand-in's TranslateMessage makes from a posted WM_KEYDOWN).
bool in_order(const std::vector<Msg>& got, const std::vector<Msg>& want) {
    auto it = got.begin();
    for (const auto& w : want) {
        it = std::find(it, got.end(), w);
        if (it == got.end()) return false;
        ++it;
    }
    return true;
}

const std::vector<Msg> kPostedInput = {
    {WM_LBUTTONDOWN, MK_LBUTTON, static_cast<std::uint64_t>(point_lparam(30, 40))},
    {WM_LBUTTONUP, 0, static_cast<std::uint64_t>(point_lparam(30, 40))},
    // Coordinates left of and above the client area.
    {WM_RBUTTONDOWN, MK_RBUTTON, static_cast<std::uint64_t>(point_lparam(-5, -7))},
    {WM_RBUTTONUP, 0, static_cast<std::uint64_t>(point_lparam(-5, -7))},
    {WM_KEYDOWN, VK_RETURN, 0x001C0001},
    {WM_KEYUP, VK_RETURN, 0xC01C0001},
    {WM_CHAR, L'字', 0x00000001},
};

TEST(Win32Messages, PostedMouseAndKeyMessagesArriveInOrderWithTheirParameters) {
    auto& s = StandinSession::get();
    const auto mark = s.mark();
    for (const auto& m : kPostedInput) {
        ASSERT_TRUE(win().post_message(s.main, m.msg, m.wparam, static_cast<pl::LParam>(m.lparam)));
    }
    auto lines = s.wait_lines(mark, [](const auto& l) { return in_order(of_window(l, "main"), kPostedInput); });
    EXPECT_TRUE(in_order(of_window(lines, "main"), kPostedInput))
        << ::testing::PrintToString(of_window(lines, "main"));
}

// The double click of a chat session: down, up, double click, up, each sent with
// SMTO_ABORTIFHUNG and 2000 ms, each handled before the call returns.
TEST(Win32Messages, SentDoubleClickReachesTheWindowProcedureInOrder) {
    auto& s = StandinSession::get();
    const auto lp = static_cast<std::uint64_t>(point_lparam(212, 37));
    const std::vector<Msg> click = {{WM_LBUTTONDOWN, MK_LBUTTON, lp},
                                    {WM_LBUTTONUP, 0, lp},
                                    {WM_LBUTTONDBLCLK, MK_LBUTTON, lp},
                                    {WM_LBUTTONUP, 0, lp}};
    const auto mark = s.mark();
    for (const auto& m : click) {
        auto r = win().send_message_timeout(s.main, m.msg, m.wparam,
                                            pl::MsgArg::of(static_cast<pl::LParam>(m.lparam)),
                                            kAbortIfHung, 2000);
        EXPECT_TRUE(r.ok) << m;
    }
    // Sent messages are handled synchronously: the log is complete without waiting.
    EXPECT_EQ(of_window(s.lines_since(mark), "main"), click);
}

TEST(Win32Messages, ParametersAndResultsKeepAll64Bits) {
    auto& s = StandinSession::get();
    const pl::WParam wp = 0x1122334455667788ull;
    const pl::LParam lp = static_cast<pl::LParam>(0x8877665544332211ull);   // negative
    const std::uint64_t answer = static_cast<std::uint64_t>(wp) ^ static_cast<std::uint64_t>(lp);

    const auto mark = s.mark();
    auto sent = win().send_message_timeout(s.main, standin::kProbe, wp, pl::MsgArg::of(lp), 0, 2000);
    ASSERT_TRUE(sent.ok);
    EXPECT_EQ(sent.result, answer);
    EXPECT_EQ(static_cast<std::uint64_t>(win().send_message(s.qt, standin::kProbe, wp, lp)), answer);
    ASSERT_TRUE(win().post_message(s.main, standin::kProbe, wp, lp));

    const Msg probe{standin::kProbe, wp, static_cast<std::uint64_t>(lp)};
    auto lines = s.wait_lines(mark, [](const auto& l) { return l.size() >= 3; });
    EXPECT_EQ(of_window(lines, "main"), (std::vector<Msg>{probe, probe}));
    EXPECT_EQ(of_window(lines, "qt"), (std::vector<Msg>{probe}));
}

TEST(Win32Messages, SendMessageTimeoutReportsATimeOutAsNotOk) {
    auto& s = StandinSession::get();
    // The Qt-class window's thread stops pumping for a while; a short time-out gives up first.
    // Queued as a sent message (not posted), so the window handles it before the probe below.
    ASSERT_TRUE(SendNotifyMessageW(reinterpret_cast<HWND>(s.qt), standin::kCmdBusy, 1000, 0));
    auto r = win().send_message_timeout(s.qt, standin::kProbe, 1, pl::MsgArg::of(2), 0, 100);
    EXPECT_FALSE(r.ok);
    // Once it pumps again it answers.
    auto later = win().send_message_timeout(s.qt, standin::kProbe, 1, pl::MsgArg::of(2), 0, 5000);
    EXPECT_TRUE(later.ok);
    EXPECT_EQ(later.result, 3u);
}

// The broadcast that follows an environment change: the text travels by pointer and arrives in
// every top-level window of the stand-in.
TEST(Win32Messages, SettingChangeBroadcastCarriesItsText) {
    auto& s = StandinSession::get();
    const auto mark = s.mark();
    auto r = win().send_message_timeout(pl::kHwndBroadcast, WM_SETTINGCHANGE, 0,
                                        pl::MsgArg::of_text(u"Environment"), kAbortIfHung, 5000);
    EXPECT_TRUE(r.ok);
    auto lines = s.wait_lines(mark, [](const auto& l) { return l.size() >= 2; });
    std::vector<std::string> seen;
    for (const auto& l : lines) {
        if (l.msg == WM_SETTINGCHANGE) seen.push_back(l.window + ":" + l.text);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"main:Environment", "qt:Environment"}));
}

}  // namespace
