// Which backend platform::backend() hands out: the system's own by default (Win32 on Windows, the
// simulated desktop elsewhere), or one installed at run time (the simulated desktop, when the tests
// or the demo set it up through pellix._sim).
#include <atomic>

#include "platform/backend.h"

namespace pellix::platform {

namespace {
std::atomic<Backend*> installed{nullptr};
}

Backend& backend() {
    if (Backend* b = installed.load(std::memory_order_acquire)) return *b;
    return default_backend();
}

void install_backend(Backend& b) { installed.store(&b, std::memory_order_release); }

}  // namespace pellix::platform
