#include <vector>

#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_backend.h"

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
    HINSTANCE r = ::ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The shell reports success with a value above 32 and an error code otherwise.
    const auto code = reinterpret_cast<std::uintptr_t>(r);
    if (code <= 32) {
        throw PlatformError("ShellExecuteW", static_cast<std::int64_t>(code),
                            "ShellExecuteW could not start the file (shell error " +
                                std::to_string(code) + ")");
    }
}

}  // namespace pellix::platform::win32
