// pellix.infra.uia.inbox_watch: the batch listening manager.
#include "bindings/inbox_watch_parts.h"

namespace pellix::bindings::inbox_watch {

void bind_batch_manager(py::module_& /*m*/) {}

}  // namespace pellix::bindings::inbox_watch
