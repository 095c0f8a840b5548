// Downloads of received files: "下载" starts one (the file is done download_time later),
// "暂停下载" pauses it, and with auto_download a file that arrives not downloaded starts by itself.
#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

void Client::start_download(const ItemRef& item) {
    if (item->kind != "file" || file_state(*item) != "not_downloaded") return;
    const double seconds = s_.knob_d("download_time");
    if (seconds > 0) set_item_states(item, {{"downloading", seconds}, {"done", 0}});
    else set_item_states(item, {{"done", 0}});
    s_.event("download_started", {{"file", JVal(item->file_name)}});
}

void Client::pause_download(const ItemRef& item) {
    if (item->kind != "file" || file_state(*item) != "downloading") return;
    set_item_states(item, {{"not_downloaded", 0}});
    s_.event("download_paused", {{"file", JVal(item->file_name)}});
}

void Client::on_file_state(const ItemRef& item) {
    if (s_.knob_b("auto_download")) start_download(item);
}

}  // namespace pellix::platform::simulated
