#include <vector>

#include "platform/win32/apartment.h"
#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_backend.h"

#include <objbase.h>
#include <shellapi.h>

namespace pellix::platform::win32 {

Handle Win32Process::open_process(std::uint32_t access, bool inherit, std::uint32_t pid) {
    return to_handle(::OpenProcess(access, inherit ? TRUE : FALSE, pid));
}

std::optional<Text> Win32Process::query_image_name(Handle process, std::uint32_t flags,
                                                   std::uint32_t max_units) {
    if (max_units == 0) return std::nullopt;
    std::vector<wchar_t> buf(max_units, L'\0');
    DWORD size = max_units;
    if (!::QueryFullProcessImageNameW(to_native<HANDLE>(process), flags, buf.data(), &size)) {
        return std::nullopt;
    }
    return text_of(buf.data(), size < max_units ? size : max_units);
}

bool Win32Process::close_handle(Handle h) { return ::CloseHandle(to_native<HANDLE>(h)) != FALSE; }

std::uint32_t Win32Process::current_thread_id() { return ::GetCurrentThreadId(); }

void Win32Process::shell_execute(const Text& file) {
    const std::wstring path = wide(file);
    // The shell wants COM, and some of its extensions an STA, which the calling thread may not
    // be in (UI Automation puts threads in the MTA): the start runs on a thread of its own.
    // ShellExecuteW's own behaviour (no error UI) plus SEE_MASK_NOASYNC, because that thread
    // ends as soon as the call returns.
    BOOL started = FALSE;
    DWORD error = 0;
    run_in_apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, [&] {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpFile = path.c_str();
        info.nShow = SW_SHOWNORMAL;
        // The return value tells; hInstApp is documented only with SEE_MASK_NOCLOSEPROCESS. The
        // error is this thread's last error, read before anything else can change it.
        started = ::ShellExecuteExW(&info);
        if (!started) error = ::GetLastError();
    });
    if (!started) {
        throw_win32("ShellExecuteExW", error, "the shell could not start the file");
    }
}

}  // namespace pellix::platform::win32
