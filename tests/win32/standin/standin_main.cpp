// A small stand-in for the chat client's windows: a main window of class "mmui::MainWindow" with
// an EDIT, a LISTBOX and a BUTTON, and a "Qt51514QWindowIcon" window run by a second thread. Each
// records the messages the tests aim at in a log file and answers a few commands.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "standin/standin_protocol.h"

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;   // this program's own state; the tests never share it
std::mutex g_log_mutex;
HWND g_edit = nullptr;

std::string utf8(const wchar_t* w) {
    if (!w) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void record(const char* window, UINT msg, WPARAM wp, LPARAM lp, const std::string& text = {}) {
    char head[128];
    std::snprintf(head, sizeof head, "%s %x %llx %llx", window, msg,
                  static_cast<unsigned long long>(wp), static_cast<unsigned long long>(lp));
    std::string line = head;
    if (!text.empty()) line += " " + text;
    line += "\n";
    std::lock_guard<std::mutex> lock(g_log_mutex);
    DWORD written = 0;
    // One write per line, so a reader never sees half a line followed by another's.
    WriteFile(g_log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool recorded_message(UINT msg) {
    switch (msg) {
        case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: case WM_RBUTTONUP:
        case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR:
        case WM_COMMAND: case standin::kProbe:
            return true;
        default:
            return false;
    }
}

LRESULT common(const char* window, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETTINGCHANGE) {
        record(window, msg, wp, lp, utf8(reinterpret_cast<const wchar_t*>(lp)));
        return 0;
    }
    if (recorded_message(msg)) record(window, msg, wp, lp);
    if (msg == standin::kProbe) return static_cast<LRESULT>(wp ^ static_cast<WPARAM>(lp));
    return DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr UINT_PTR kChurnTimer = 1;

void remove_churn(HWND main) {
    while (HWND old = GetDlgItem(main, standin::kChurnId)) DestroyWindow(old);
}

void churn(HWND main) {
    remove_churn(main);
    for (int i = 0; i < standin::kChurnCount; ++i) {
        CreateWindowExW(0, L"BUTTON", standin::kExtraText, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                        330, 10 + 26 * i, 100, 24, main,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(standin::kChurnId)), nullptr,
                        nullptr);
    }
}

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
                             int w, int h, int id) {
                return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                       hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                       nullptr, nullptr);
            };
            g_edit = child(L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 10, 300, 24,
                           standin::kEditId);
            HWND list = child(L"LISTBOX", L"", WS_BORDER | LBS_NOTIFY, 10, 44, 300, 120,
                              standin::kListId);
            for (const auto& item : standin::kListItems) {
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            }
            child(L"BUTTON", standin::kButtonText, BS_PUSHBUTTON | WS_TABSTOP, 10, 180, 100, 30,
                  standin::kButtonId);
            return 0;
        }
        case standin::kCmdFocusEdit:
            SetWindowTextW(g_edit, L"");
            SetFocus(g_edit);
            return 1;
        case standin::kCmdAddChild:
            return reinterpret_cast<LRESULT>(CreateWindowExW(
                0, L"BUTTON", standin::kExtraText, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 120, 180,
                100, 30, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(standin::kExtraId)),
                nullptr, nullptr));
        case standin::kCmdRemoveChild:
            return DestroyWindow(GetDlgItem(hwnd, standin::kExtraId));
        case standin::kCmdChurn:
            if (wp == 0) {
                KillTimer(hwnd, kChurnTimer);
                remove_churn(hwnd);
                return 1;
            }
            churn(hwnd);
            return SetTimer(hwnd, kChurnTimer, static_cast<UINT>(wp), nullptr) != 0;
        case WM_TIMER:
            if (wp == kChurnTimer) churn(hwnd);
            return 0;
        case standin::kCmdHoldClipboard:
            return OpenClipboard(hwnd);
        case standin::kCmdReleaseClipboard:
            return CloseClipboard();
        case standin::kCmdEmptyClipboard: {
            if (!OpenClipboard(hwnd)) return 0;
            const BOOL emptied = EmptyClipboard();
            return CloseClipboard() && emptied;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return common("main", hwnd, msg, wp, lp);
    }
}

HWND create_top_level(const wchar_t* cls, WNDPROC proc, const wchar_t* title, const RECT& r);

LRESULT CALLBACK qt_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == standin::kCmdBusy) {
        Sleep(static_cast<DWORD>(wp));
        return 1;
    }
    if (msg == standin::kCmdOpenPeer) {
        static HWND peer = nullptr;   // the qt thread's own
        if (!peer) peer = create_top_level(standin::kPeerClass, qt_proc, standin::kPeerTitle, standin::kPeerRect);
        return reinterpret_cast<LRESULT>(peer);
    }
    return common("qt", hwnd, msg, wp, lp);
}

HWND create_top_level(const wchar_t* cls, WNDPROC proc, const wchar_t* title, const RECT& r) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

void pump() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdline, int) {
    if (!cmdline || !*cmdline) return 2;
    std::wstring path = cmdline;
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
        path = path.substr(1, path.size() - 2);
    }
    g_log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_log == INVALID_HANDLE_VALUE) return 3;

    // The Qt-class window lives on its own thread, so it can be kept busy without stalling the
    // main window.
    std::thread qt([] {
        create_top_level(standin::kQtClass, qt_proc, standin::kQtTitle, standin::kQtRect);
        pump();
    });
    qt.detach();

    if (!create_top_level(standin::kMainClass, main_proc, standin::kMainTitle, standin::kMainRect)) {
        return 4;
    }
    pump();
    CloseHandle(g_log);
    return 0;
}
