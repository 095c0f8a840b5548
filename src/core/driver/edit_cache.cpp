#include "core/driver/edit_cache.h"

namespace pellix::core::driver {

EditCache& edit_cache() {
    static EditCache* cache = new EditCache();   // used up to exit
    return *cache;
}

}  // namespace pellix::core::driver
