// What the stand-in application and the tests agree on: window classes and titles, the commands
// it answers, and the lines of its message log.
//
// Log: one line per recorded message, appended to the file named by the first argument:
//   <window> <message> <wParam> <lParam>[ <text>]\n
// window is "main" or "qt"; numbers are hexadecimal (wParam and lParam in full 64 bits); text is
// UTF-8, present for WM_SETTINGCHANGE (the string lParam points to).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace standin {

inline constexpr wchar_t kMainClass[] = L"mmui::MainWindow";
inline constexpr wchar_t kMainTitle[] = L"替身 主窗口";
inline constexpr wchar_t kQtClass[] = L"Qt51514QWindowIcon";
inline constexpr wchar_t kQtTitle[] = L"替身 图片查看";
inline constexpr wchar_t kButtonText[] = L"发送";
inline constexpr wchar_t kListItems[][8] = {L"联系人一", L"联系人二", L"文件"};

inline constexpr int kEditId = 101;
inline constexpr int kListId = 102;
inline constexpr int kButtonId = 103;
inline constexpr int kExtraId = 104;
inline constexpr wchar_t kExtraText[] = L"临时";
inline constexpr int kChurnId = 105;
inline constexpr int kChurnCount = 8;

// Initial placement (screen pixels) of the two top-level windows.
inline constexpr RECT kMainRect{100, 100, 100 + 480, 100 + 320};
inline constexpr RECT kQtRect{620, 100, 620 + 320, 100 + 240};

// Commands, sent to a top-level window.
inline constexpr UINT kCmdFocusEdit = WM_APP + 1;         // main: empty the EDIT and focus it
inline constexpr UINT kCmdHoldClipboard = WM_APP + 2;     // main: OpenClipboard; returns its BOOL
inline constexpr UINT kCmdReleaseClipboard = WM_APP + 3;  // main: CloseClipboard
inline constexpr UINT kCmdBusy = WM_APP + 4;              // qt: stop pumping for wParam ms
inline constexpr UINT kCmdAddChild = WM_APP + 5;          // main: add a child button; returns it
inline constexpr UINT kCmdRemoveChild = WM_APP + 6;       // main: destroy that button
// main: every wParam ms destroy the kChurnCount churn buttons and create new ones (0 stops and
// removes them)
inline constexpr UINT kCmdChurn = WM_APP + 7;
// main: OpenClipboard, EmptyClipboard (which makes this window the owner), CloseClipboard;
// returns 1 when all three succeeded
inline constexpr UINT kCmdEmptyClipboard = WM_APP + 8;
// qt: a second top-level window on the qt window's thread (as a client's pop-out shares its main
// window's thread), made once; returns its handle
inline constexpr UINT kCmdOpenPeer = WM_APP + 9;
inline constexpr wchar_t kPeerClass[] = L"Qt51514QWindowPeer";
inline constexpr wchar_t kPeerTitle[] = L"替身 子窗口";
inline constexpr RECT kPeerRect{620, 360, 620 + 320, 360 + 200};
// Recorded with both parameters in full; the answer is wParam ^ lParam.
inline constexpr UINT kProbe = WM_APP + 10;

}  // namespace standin
