// Transfer states and shown Names of the stand-in's message items.
#include "platform/sim/items.h"

#include <stdexcept>

namespace pellix::platform::simulated {

namespace {
// States that show a marker line at the end of the file card's Name.
bool has_marker(const std::string& state) {
    return state == "对方上传中" || state == "发送中" || state == "上传中" || state == "接收中";
}
}  // namespace

std::string normalize_file_state(const std::string& state) {
    if (has_marker(state) || state == "not_downloaded" || state == "downloading" || state == "done") return state;
    if (state == "not downloaded") return "not_downloaded";
    throw std::invalid_argument("unknown file transfer state '" + state + "'");
}

std::string file_state(const ChatItem& item) {
    if (item.states.empty()) return "done";
    return item.states[std::min(item.state_at, item.states.size() - 1)].state;
}

Text transfer_marker(const ChatItem& item) {
    if (item.kind != "file") return Text();
    const std::string state = file_state(item);
    if (!has_marker(state)) return Text();
    // The marker states are the client's own words.
    if (state == "对方上传中") return u"对方上传中";
    if (state == "发送中") return u"发送中";
    if (state == "上传中") return u"上传中";
    return u"接收中";
}

Text shown_name(const ChatItem& item) {
    const Text marker = transfer_marker(item);
    return marker.empty() ? item.name : item.name + u"\n" + marker;
}

}  // namespace pellix::platform::simulated
