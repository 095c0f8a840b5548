// The unwind that ends a thread: a handler that catches everything must pass it on.
#pragma once

#include <exception>

namespace pellix::platform {

// Call first inside a catch (...) block that does not rethrow whatever it caught. On Linux a
// thread ended with pthread_exit (as the interpreter ends a thread that takes the GIL back while
// it finalises) unwinds with a forced unwind, which glibc requires every handler to pass on: it
// aborts the process otherwise. It is no C++ exception: current_exception() is empty for it, which
// keeps the test cheap for C++ errors. Windows ends threads without unwinding: nothing to do.
inline void rethrow_if_forced_unwind() {
#if defined(__GLIBCXX__) && !defined(_WIN32)
    if (!std::current_exception()) throw;
#endif
}

}  // namespace pellix::platform
