// pellix.infra.uia.inbox_watch: ChatWnd, the per-chat handle of batch listening.
#include "bindings/inbox_watch_parts.h"

namespace pellix::bindings::inbox_watch {

void bind_chat_handle(py::module_& /*m*/) {}

}  // namespace pellix::bindings::inbox_watch
