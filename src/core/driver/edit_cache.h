// The input box of each chat pop-out a reply has gone through, by window handle: one map for the
// process, shared by the listeners, their reply functions and the session-list watcher. It holds
// only windows that exist (deskkit's WindowCache: a store drops the entries of windows gone since,
// and the driver drops a pop-out's entry when it closes it), so it never grows with the number of
// pop-outs ever opened.
#pragma once

#include "core/deskkit/window_cache.h"

namespace pellix::core::driver {

using EditCache = deskkit::WindowCache;

EditCache& edit_cache();

}  // namespace pellix::core::driver
