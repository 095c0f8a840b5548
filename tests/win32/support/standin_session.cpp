#include "support/standin_session.h"

#include <cstdio>
#include <thread>

namespace wintest {

namespace b = pellix::platform;

StandinSession& StandinSession::get() {
    static StandinSession session;
    return session;
}

namespace {

std::wstring folder_of_this_program() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    auto slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

struct FindArgs {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK find_top_level(HWND h, LPARAM lp) {
    auto* a = reinterpret_cast<FindArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid == a->pid && wcscmp(cls, a->cls) == 0) {
        a->found = h;
        return FALSE;
    }
    return TRUE;
}

HWND top_level_of(DWORD pid, const wchar_t* cls) {
    FindArgs a{pid, cls, nullptr};
    EnumWindows(find_top_level, reinterpret_cast<LPARAM>(&a));
    return a.found;
}

Handle h(HWND w) { return reinterpret_cast<Handle>(w); }

}  // namespace

std::string StandinSession::start() {
    const std::wstring folder = folder_of_this_program();
    const std::wstring exe = folder + L"\\pellix_standin.exe";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    log_path_ = std::wstring(temp) + L"pellix_standin_" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log_path_.c_str());

    std::wstring cmd = L"\"" + exe + L"\" \"" + log_path_ + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return "cannot start " + utf8(exe) + " (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid = pi.dwProcessId;
    WaitForInputIdle(process_, 10000);

    // The frames appear before their controls: wait for every control, not just the frames.
    HWND main_w = nullptr, qt_w = nullptr, edit_w = nullptr, list_w = nullptr, button_w = nullptr;
    bool ready = eventually(
        [&] {
            if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return true;   // exited
            main_w = top_level_of(pid, standin::kMainClass);
            qt_w = top_level_of(pid, standin::kQtClass);
            if (!main_w || !qt_w) return false;
            edit_w = GetDlgItem(main_w, standin::kEditId);
            list_w = GetDlgItem(main_w, standin::kListId);
            button_w = GetDlgItem(main_w, standin::kButtonId);
            return edit_w && list_w && button_w && IsWindowVisible(button_w) &&
                   IsWindowVisible(qt_w);
        },
        std::chrono::seconds(30));
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code) && code != STILL_ACTIVE) {
        return "the stand-in exited with code " + std::to_string(code);
    }
    if (!ready) return "the stand-in's windows did not appear within 30 s";
    main = h(main_w);
    qt = h(qt_w);
    edit = h(edit_w);
    list = h(list_w);
    button = h(button_w);
    return "";
}

void StandinSession::stop() {
    if (!process_) return;
    PostMessageW(reinterpret_cast<HWND>(main), WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
    process_ = nullptr;
    DeleteFileW(log_path_.c_str());
}

std::vector<LogLine> StandinSession::all_lines() const {
    std::vector<LogLine> out;
    HANDLE f = CreateFileW(log_path_.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
    CloseHandle(f);
    std::size_t pos = 0;
    for (std::size_t nl; (nl = data.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const std::string line = data.substr(pos, nl - pos);
        LogLine l;
        char window[16] = {};
        unsigned long long wp = 0, lp = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%15s %x %llx %llx%n", window, &l.msg, &wp, &lp, &used) < 4) {
            continue;
        }
        l.window = window;
        l.wparam = wp;
        l.lparam = lp;
        if (used < static_cast<int>(line.size())) l.text = line.substr(static_cast<std::size_t>(used) + 1);
        out.push_back(std::move(l));
    }
    return out;
}

std::size_t StandinSession::mark() const { return all_lines().size(); }

std::vector<LogLine> StandinSession::lines_since(std::size_t mark) const {
    auto all = all_lines();
    if (mark >= all.size()) return {};
    return std::vector<LogLine>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

std::vector<LogLine> StandinSession::wait_lines(
    std::size_t mark, const std::function<bool(const std::vector<LogLine>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::vector<LogLine> lines;
    eventually([&] {
        lines = lines_since(mark);
        return done(lines);
    }, timeout);
    return lines;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool answering(Handle h, std::chrono::milliseconds timeout) {
    const HWND hwnd = reinterpret_cast<HWND>(h);
    return eventually(
        [&] {
            DWORD_PTR r = 0;
            return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &r) != 0 && !IsHungAppWindow(hwnd);
        },
        timeout);
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::string utf8(const Text& t) { return utf8(std::wstring(t.begin(), t.end())); }

Text text(const wchar_t* w) {
    return Text(reinterpret_cast<const char16_t*>(w), wcslen(w));
}

Text window_text_of(Handle hw) {
    // WM_GETTEXT, not GetWindowTextW: for another process's window that returns the caption
    // kept by the system, not what an EDIT control holds.
    wchar_t buf[512] = {};
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(reinterpret_cast<HWND>(hw), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 5000, &n)) {
        return Text();
    }
    return Text(reinterpret_cast<const char16_t*>(buf), n < 512 ? n : 511);
}

bool bring_to_foreground(Handle h) {
    auto& win = b::backend().windows();
    // Asked again while waiting: under wine, focus events the X server still delivers for an
    // earlier hide or minimize can hand the foreground back to the desktop after the request.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!win.set_foreground_window(h)) continue;
        if (eventually([&] { return win.foreground_window() == h; }, std::chrono::milliseconds(500))) {
            return true;
        }
    }
    return false;
}

bool focus_standin_edit() {
    auto& s = StandinSession::get();
    auto& win = b::backend().windows();
    if (!bring_to_foreground(s.main)) return false;
    auto r = win.send_message_timeout(s.main, standin::kCmdFocusEdit, 0, b::MsgArg::of(0), 0, 5000);
    return r.ok && r.result == 1;
}

bool thread_ended(DWORD id) {
    HANDLE t = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!t) return true;
    const bool ended = WaitForSingleObject(t, 0) == WAIT_OBJECT_0;
    CloseHandle(t);
    return ended;
}

}  // namespace wintest
