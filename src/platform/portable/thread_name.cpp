#include "platform/portable/thread_name.h"

#if defined(__linux__)
#include <pthread.h>

#include <string>
#endif

namespace pellix::platform {

void name_this_thread(const char* name) {
#if defined(__linux__)
    const std::string kept = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), kept.c_str());
#else
    (void)name;
#endif
}

}  // namespace pellix::platform
