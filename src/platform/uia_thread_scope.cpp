#include "platform/backend.h"

namespace pellix::platform {

UiaThreadScope::UiaThreadScope() {
    Com& com = backend().com();
    if (!com.thread_in_apartment()) {
        std::int32_t hr = com.co_initialize(Apartment::MultiThreaded);
        entered_ = (hr == 0 || hr == 1);   // S_OK or S_FALSE must be balanced
    }
}

UiaThreadScope::~UiaThreadScope() {
    if (entered_) {
        try {
            backend().com().co_uninitialize();
        } catch (...) {
        }
    }
}

}  // namespace pellix::platform
