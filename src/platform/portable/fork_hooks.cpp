#include "platform/portable/fork_hooks.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace pellix::platform {

void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
#if !defined(_WIN32)
    pthread_atfork(prepare, parent, child);
#else
    (void)prepare;
    (void)parent;
    (void)child;
#endif
}

}  // namespace pellix::platform
