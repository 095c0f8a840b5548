// The file system by Windows' rules: wide paths ("\\?\" ones when long), "\" and "/" as
// separators, exclusive creation with CREATE_NEW and CopyFileW's fail-if-exists.
#include <optional>
#include <vector>

#include "platform/native_files.h"
#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_file_ops.h"

namespace pellix::platform {

namespace win32 {

std::wstring native_path(const Text& path) {
    constexpr std::size_t kShortLimit = MAX_PATH - 12;
    std::wstring p = wide(path);
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) return p;
    // Decided on the full path: "relative paths are always limited to a total of MAX_PATH
    // characters", the current folder included.
    const DWORD need = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (need == 0) return p;   // the call itself then reports what is wrong with the path
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(p.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return p;
    full.resize(got);
    if (full.size() < kShortLimit) return p;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

DWORD stamp_copy_times(const std::wstring& path, const FILETIME& accessed, const FILETIME& written) {
    // Attribute access only, which no other opener's share mode can deny.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD err = 0;
    if (!::SetFileTime(h, nullptr, &accessed, &written)) err = ::GetLastError();
    if (!::CloseHandle(h) && err == 0) err = ::GetLastError();
    return err;
}

}  // namespace win32

namespace {

using win32::native_path;
using win32::text_of;
using win32::throw_win32;

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// The attributes of what the path names, links followed; none when nothing (or a dangling link).
std::optional<DWORD> target_attributes(const std::wstring& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return attrs;
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return info.dwFileAttributes;
}

// No file name holds U+0000: the system would read the path only up to it, another path.
bool nameable(const Text& path) { return path.find(u'\0') == Text::npos; }

// The wide path the operation `op` is given; a path that names nothing is refused.
std::wstring path_arg(const char* op, const Text& path) {
    if (!nameable(path)) throw_win32(op, ERROR_INVALID_NAME, "the path holds U+0000");
    return native_path(path);
}

bool is_exists_error(DWORD err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

// Removes a file this operation created, read-only or not.
void remove_created(const std::wstring& path) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

class Handle_ {
public:
    explicit Handle_(HANDLE h) : h_(h) {}
    ~Handle_() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle_(const Handle_&) = delete;
    Handle_& operator=(const Handle_&) = delete;
    HANDLE get() const { return h_; }
    bool close_now() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != FALSE;
    }

private:
    HANDLE h_;
};

class Win32Files final : public Files {
public:
    Text current_dir() override {
        const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
        if (n == 0) throw_win32("GetCurrentDirectoryW", ::GetLastError());
        std::vector<wchar_t> buf(n + 1, L'\0');
        const DWORD got = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (got == 0 || got >= buf.size()) throw_win32("GetCurrentDirectoryW", ::GetLastError());
        return text_of(buf.data(), got);
    }

    bool is_regular_file(const Text& path) override {
        if (!nameable(path)) return false;
        const auto attrs = target_attributes(native_path(path));
        return attrs && !(*attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    }

    bool exists(const Text& path) override { return nameable(path) && target_attributes(native_path(path)).has_value(); }

    void make_dirs(const Text& path) override {
        if (path.empty()) throw_win32("CreateDirectoryW", ERROR_PATH_NOT_FOUND, "empty path");
        path_arg("CreateDirectoryW", path);
        // the first component that can be created: after a drive ("C:", "C:\") or a share
        // ("\\server\share\")
        std::size_t start = 0;
        if (path.size() >= 2 && path[1] == u':') start = 2;
        if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
            int seps = 0;
            for (start = 2; start < path.size(); ++start)
                if (is_sep(path[start]) && ++seps == 2) break;
        }
        for (std::size_t at = start + 1; at <= path.size(); ++at) {
            if (at < path.size() && !is_sep(path[at])) continue;
            if (is_sep(path[at - 1])) continue;
            const std::wstring part = native_path(path.substr(0, at));
            if (::CreateDirectoryW(part.c_str(), nullptr)) continue;
            const DWORD err = ::GetLastError();
            const auto attrs = target_attributes(part);
            if (attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
            throw_win32("CreateDirectoryW", err);
        }
    }

    bool copy_file(const Text& from, const Text& to) override {
        const std::wstring src = path_arg("CopyFileW", from), dst = path_arg("CopyFileW", to);
        if (::GetFileAttributesW(dst.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExW(src.c_str(), GetFileExInfoStandard, &data))
            throw_win32("GetFileAttributesExW", ::GetLastError());
        // content, last write time and attributes; the access time follows
        if (!::CopyFileW(src.c_str(), dst.c_str(), TRUE)) {
            const DWORD err = ::GetLastError();
            if (is_exists_error(err)) return false;
            remove_created(dst);
            throw_win32("CopyFileW", err);
        }
        if (const DWORD err = win32::stamp_copy_times(dst, data.ftLastAccessTime, data.ftLastWriteTime)) {
            remove_created(dst);
            throw_win32("SetFileTime", err);
        }
        return true;
    }

    bool write_new_file(const Text& path, const std::vector<std::uint8_t>& bytes) override {
        const std::wstring p = path_arg("CreateFileW", path);
        if (::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        Handle_ h(::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (is_exists_error(err)) return false;
            throw_win32("CreateFileW", err);
        }
        DWORD err = 0;
        const char* op = "WriteFile";
        std::size_t done = 0;
        while (err == 0 && done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!::WriteFile(h.get(), bytes.data() + done, chunk, &written, nullptr)) err = ::GetLastError();
            else done += written;
        }
        if (err == 0 && !h.close_now()) err = ::GetLastError(), op = "CloseHandle";
        if (err != 0) {
            if (h.get() != INVALID_HANDLE_VALUE) h.close_now();
            remove_created(p);
            throw_win32(op, err);
        }
        return true;
    }

    Text join(const Text& dir, const Text& name) override {
        const bool rooted = !name.empty() && (is_sep(name[0]) || (name.size() >= 2 && name[1] == u':'));
        if (rooted || dir.empty()) return name;
        if (is_sep(dir.back()) || (dir.size() == 2 && dir[1] == u':')) return dir + name;
        return dir + u'\\' + name;
    }

    Text file_name(const Text& path) override {
        std::size_t start = (path.size() >= 2 && path[1] == u':') ? 2 : 0;
        for (std::size_t i = start; i < path.size(); ++i)
            if (is_sep(path[i])) start = i + 1;
        return path.substr(start);
    }
};

}  // namespace

Files& native_files() {
    static auto* files = new Win32Files();   // never destroyed, as the backend
    return *files;
}

}  // namespace pellix::platform
