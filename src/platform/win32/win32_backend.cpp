#include "platform/win32/win32_backend.h"

namespace pellix::platform {

Backend& default_backend() {
    // Built on first use and deliberately never destroyed: releasing COM objects during static
    // destruction (after COM may have been torn down, possibly under the loader lock) is unsafe.
    static win32::Win32Backend* instance = new win32::Win32Backend();
    return *instance;
}

}  // namespace pellix::platform
