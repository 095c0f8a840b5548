// The stand-in application as the tests see it: started once for the test program, its window
// handles, and its message log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "standin/standin_protocol.h"

namespace wintest {

using pellix::platform::Handle;
using pellix::platform::Text;

// The backend's window functions.
inline pellix::platform::Windows& win() { return pellix::platform::backend().windows(); }

struct LogLine {
    std::string window;   // "main" or "qt"
    unsigned msg = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
    std::string text;     // UTF-8
};

class StandinSession {
public:
    static StandinSession& get();

    // Starts the program beside the test executable and waits until both top-level windows
    // and the main window's child controls exist. Returns "" or the reason it failed.
    std::string start();
    void stop();
    bool running() const { return process_ != nullptr; }

    DWORD pid = 0;
    Handle main = 0, qt = 0, edit = 0, list = 0, button = 0;

    // Number of complete log lines so far: lines after it belong to the caller.
    std::size_t mark() const;
    std::vector<LogLine> lines_since(std::size_t mark) const;
    // Polls until `done` holds for the lines after `mark` or `timeout` passes; returns the lines.
    std::vector<LogLine> wait_lines(std::size_t mark,
                                    const std::function<bool(const std::vector<LogLine>&)>& done,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::vector<LogLine> all_lines() const;
    HANDLE process_ = nullptr;
    std::wstring log_path_;
};

// Polls `cond` every 10 ms until it holds or `timeout` passes; returns its last value.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Polls until the window's thread has answered a message and the system no longer calls the window
// hung, or `timeout` passes; returns whether it answers. On a loaded machine a thread that was idle
// for long and has just been woken counts as hung until it runs, and the backend rightly refuses
// to wait for a hung window: a test that needs the window to answer waits for this first.
bool answering(Handle h, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether the thread has ended (or is gone altogether).
bool thread_ended(DWORD id);

std::string utf8(const Text& t);
std::string utf8(const std::wstring& w);
Text text(const wchar_t* w);
// What a control of the stand-in now holds (WM_GETTEXT).
Text window_text_of(Handle h);
// set_foreground_window until the window is the foreground (at most about 5 s).
bool bring_to_foreground(Handle h);
// Brings the main window to the foreground and puts the keyboard focus into its EDIT (emptied).
bool focus_standin_edit();

}  // namespace wintest
