#include "platform/portable/native_threads.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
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

namespace {

#if defined(__linux__)
// The start time of this process's thread `tid` (field 22 of its stat, in clock ticks since boot);
// none when there is no such thread. The name field may hold blanks and brackets: the fields are
// counted after its closing bracket.
std::optional<unsigned long long> thread_start_ticks(std::uint64_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22; ++i)   // fields 3 (state) to 21
        if (!(rest >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    if (!(rest >> ticks)) return std::nullopt;
    return ticks;
}
#endif

}  // namespace

NativeThreadWatch::NativeThreadWatch(std::uint64_t native_id) : id_(native_id) {
#if defined(_WIN32)
    HANDLE h = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(native_id));
    if (!h) return;   // no such thread (any more)
    if (GetProcessIdOfThread(h) != GetCurrentProcessId()) {   // the id is another process's thread
        CloseHandle(h);
        return;
    }
    handle_ = h;
    held_ = true;
#elif defined(__linux__)
    if (const auto ticks = thread_start_ticks(native_id)) {
        start_ticks_ = *ticks;
        held_ = true;
    }
#else
    (void)native_id;   // no way to ask: nothing held, taken as ended
#endif
}

NativeThreadWatch::~NativeThreadWatch() { release(); }

NativeThreadWatch::NativeThreadWatch(NativeThreadWatch&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      id_(other.id_),
      handle_(std::exchange(other.handle_, nullptr)),
      start_ticks_(other.start_ticks_) {}

NativeThreadWatch& NativeThreadWatch::operator=(NativeThreadWatch&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
        id_ = other.id_;
        handle_ = std::exchange(other.handle_, nullptr);
        start_ticks_ = other.start_ticks_;
    }
    return *this;
}

void NativeThreadWatch::release() {
#if defined(_WIN32)
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#endif
    handle_ = nullptr;
    held_ = false;
}

bool NativeThreadWatch::wait_gone(double timeout_sec) const {
    if (!held_) return true;
    const double limit = timeout_sec > 0 ? timeout_sec : 0.0;
#if defined(_WIN32)
    const double ms = limit * 1000.0;
    const DWORD wait_ms = ms < static_cast<double>(INFINITE - 1) ? static_cast<DWORD>(ms) : INFINITE - 1;
    return WaitForSingleObject(static_cast<HANDLE>(handle_), wait_ms) == WAIT_OBJECT_0;
#elif defined(__linux__)
    // Gone once no thread of that id is listed, or the one listed started at another time (the id
    // was given to a thread that came later).
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        const auto ticks = thread_start_ticks(id_);
        if (!ticks || *ticks != start_ticks_) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)limit;
    return true;
#endif
}

}  // namespace pellix::platform
