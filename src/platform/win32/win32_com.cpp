#include "platform/win32/apartment.h"
#include "platform/win32/win32_backend.h"

#include <objbase.h>

namespace pellix::platform::win32 {

std::int32_t Win32Com::co_initialize(Apartment apartment) {
    const DWORD model =
        apartment == Apartment::SingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    return static_cast<std::int32_t>(::CoInitializeEx(nullptr, model));
}

void Win32Com::co_uninitialize() { ::CoUninitialize(); }

bool Win32Com::thread_in_apartment() { return win32::thread_in_apartment(); }

}  // namespace pellix::platform::win32
