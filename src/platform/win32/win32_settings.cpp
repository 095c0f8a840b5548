#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

namespace {

void close_key_quietly(Handle h) { ::RegCloseKey(to_native<HKEY>(h)); }

}  // namespace

RegKey Win32Settings::reg_create_key(Hive hive, const Text& subkey) {
    HKEY root = HKEY_CURRENT_USER;
    (void)hive;   // the only hive the library writes
    const std::wstring name = wide(subkey);
    HKEY key = nullptr;
    LSTATUS st = ::RegCreateKeyExW(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS) throw_win32("RegCreateKeyExW", static_cast<std::uint32_t>(st));
    return RegKey(to_handle(key), close_key_quietly);
}

void Win32Settings::reg_set_string(RegKey& key, const Text& name, const Text& value) {
    const std::wstring value_name = wide(name);
    const std::wstring data = wide(value);
    // REG_SZ data includes its terminating zero.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    LSTATUS st = ::RegSetValueExW(to_native<HKEY>(key.handle()), value_name.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (st != ERROR_SUCCESS) throw_win32("RegSetValueExW", static_cast<std::uint32_t>(st));
}

void Win32Settings::reg_close(RegKey& key) {
    const Handle h = key.handle();
    // The handle is spent whatever RegCloseKey says: the destructor must not close it again.
    key.release();
    LSTATUS st = ::RegCloseKey(to_native<HKEY>(h));
    if (st != ERROR_SUCCESS) throw_win32("RegCloseKey", static_cast<std::uint32_t>(st));
}

std::optional<bool> Win32Settings::spi_get_bool(std::uint32_t action) {
    BOOL value = FALSE;
    if (!::SystemParametersInfoW(action, 0, &value, 0)) return std::nullopt;
    return value != FALSE;
}

bool Win32Settings::spi_set(std::uint32_t action, std::uint32_t ui_param, std::uint32_t flags) {
    return ::SystemParametersInfoW(action, ui_param, nullptr, flags) != FALSE;
}

}  // namespace pellix::platform::win32
