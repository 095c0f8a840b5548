#include "platform/portable/native_threads.h"

#include <chrono>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#if defined(__linux__)
#include <pthread.h>
#endif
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

bool wait_native_thread_gone(std::uint64_t native_id, double timeout_sec) {
    const double limit = timeout_sec > 0 ? timeout_sec : 0.0;
#if defined(_WIN32)
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(native_id));
    if (!h) return true;   // no such thread (any more)
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    return WaitForSingleObject(h, static_cast<DWORD>(limit * 1000.0)) == WAIT_OBJECT_0;
#elif defined(__linux__)
    const std::string path = "/proc/self/task/" + std::to_string(native_id);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    struct stat st;
    for (;;) {
        if (stat(path.c_str(), &st) != 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)native_id;
    (void)limit;
    return true;   // no way to ask: taken as ended once the host has let go of it
#endif
}

}  // namespace pellix::platform
