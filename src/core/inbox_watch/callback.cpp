// The caller's callback as a listener calls it: with the reply function or without, by what its
// signature declares (inspect.signature, the host's own count).
#include "core/inbox_watch/inbox_watch.h"
#include "host/pycall.h"

namespace pellix::core::inbox_watch {

int callback_arguments(const host::Object& fn) {
    const long long declared = host::parameter_count(fn).value_or(2);
    return declared >= 3 && host::accepts_positional(fn, 3) ? 3 : 2;
}

bool callback_fits(const host::Object& fn) { return host::takes_call_of(fn, callback_arguments(fn)); }

}  // namespace pellix::core::inbox_watch
