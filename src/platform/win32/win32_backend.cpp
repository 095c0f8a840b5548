#include "platform/win32/win32_backend.h"

#include <atomic>

namespace pellix::platform {

namespace {
std::atomic<win32::Win32Backend*> made{nullptr};
}

Backend& default_backend() {
    // Built on first use and deliberately never destroyed: releasing COM objects during static
    // destruction (after COM may have been torn down, possibly under the loader lock) is unsafe.
    static win32::Win32Backend* instance = [] {
        auto* b = new win32::Win32Backend();
        made.store(b, std::memory_order_release);
        return b;
    }();
    return *instance;
}

void stop_backend_threads() {
    // A process that never used the backend has nothing to stop and builds nothing here.
    if (win32::Win32Backend* b = made.load(std::memory_order_acquire)) b->stop_threads();
}

}  // namespace pellix::platform
