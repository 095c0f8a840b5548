// Message item actions: saving what a copy of a message item put on the clipboard into the media
// folder, the item actions object bound to each message record (re-finding its item, preparing a
// context menu), saving an image or file message, and forwarding a message through the client's
// forward dialog. Stateless. What brings a window to the front, clicks or types (a save's attempt,
// the forward from its menu on) holds SEND_GATE, and within it the saves hold MEDIA_CLIPBOARD_LOCK
// around clear, copy and save, the forward around a paste; every wait uses the platform's
// monotonic clock and the host's interruptible sleep. Callers release the host's GIL around these
// calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/popout_kit/popout_kit.h"
#include "platform/backend.h"

namespace pellix::core::item_chores {

using platform::Element;
using platform::Text;
using popout_kit::Arg;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.item_chores";
inline constexpr char16_t MEDIA_FOLDER[] = u"weixin_file";

// ---------------------------------------------------------------- saving the clipboard
// <base>/weixin_file, created with its parents; the base is `base_dir` when given (non-empty),
// else the current directory. Errors of the file system pass.
Text ensure_weixin_file_dir(const std::optional<Text>& base_dir);

// Polls the clipboard for a picture or a file list (at most `max_retry` reads, `retry_delay`
// after each empty one) and saves it into the media folder: a picture as <prefix or img>_<ms>.png,
// files under their own names (<stem>_<ms><ext> when taken). A name that exists is never written
// over: a counter goes before the extension. The saved paths, in order.
std::vector<Text> save_from_clipboard_to_weixin_file(const std::optional<Text>& base_dir, const Text& prefix,
                                                     const Arg<long long>& max_retry = 10,
                                                     const Arg<double>& retry_delay = 0.1);

// Python's os.path.splitext of a file name: the extension starts at the last "." that follows the
// name's first character other than ".".
std::pair<Text, Text> split_extension(const Text& name);

// ---------------------------------------------------------------- what an operation needs of its
// object and record (the bindings give them from the host's objects)

// An element argument as the caller gave it: None, something false, an element, or another object.
struct Candidate {
    bool is_none = true;
    bool truthy = false;
    std::optional<Element> element;   // when it is an element

    static Candidate none() { return Candidate{}; }
    static Candidate of(const Element& e) { return Candidate{false, true, e}; }
};

// The chat's pop-out window, looked up through the object's driver by its title.
class PopoutLookup {
public:
    virtual ~PopoutLookup() = default;
    // The driver's find_chat_subwindow(title, timeout_sec=...): the window, or none; errors pass.
    virtual std::optional<Element> find_chat_subwindow(double timeout_sec) = 0;
};

// The message record an operation serves.
class Record {
public:
    virtual ~Record() = default;
    virtual bool is_none() = 0;
    // Its `_node` (none when it has no such attribute).
    virtual Candidate node() = 0;
    // Whether its `mtype` equals MessageType.<member>; a missing attribute raises.
    virtual bool mtype_is(const char* member) = 0;
};

// ---------------------------------------------------------------- the item
std::optional<Element> resolve_node_from_item_or_msg(PopoutLookup& popout, const Candidate& item, Record* msg);
std::optional<Element> resolve_node(PopoutLookup& popout, const Candidate& item);
void prepare_for_context_menu(PopoutLookup& popout, const Element& node);
std::optional<Element> find_same_node_in_window_by_runtime_id(const std::optional<Element>& win,
                                                              const std::optional<Element>& target_node,
                                                              long long max_nodes = 4000);
// A MenuControl element whose class name holds "XMenu" anywhere on the desktop (breadth first).
bool has_wechat_xmenu_open(long long max_nodes = 3000);
// The first such element of the process `pid` (any process for 0); none when there is none.
std::optional<Element> find_wechat_xmenu(long long pid, long long max_nodes = 3000);

// ---------------------------------------------------------------- saves
struct SaveArgs {
    Candidate item;
    std::optional<Text> base_dir;       // the call's
    std::optional<Text> own_base_dir;   // the object's
    Arg<long long> max_try = 3;
    Arg<double> retry_delay = 0.15;
    Arg<double> x_ratio = 0.12;
    Arg<double> y_ratio = 0.18;
};
std::optional<Text> save_image(PopoutLookup& popout, Record& msg, const SaveArgs& args);
std::optional<Text> save_file(PopoutLookup& popout, Record& msg, const SaveArgs& args);

// ---------------------------------------------------------------- forward
struct ForwardArgs {
    Arg<Text> to_contact = Text();
    bool has_message = false;           // additional_message given (true to the host): the message step runs
    Arg<Text> additional_message = Text();
    Candidate item;
    Arg<long long> max_try = 2;
    Arg<double> retry_delay = 0.06;
    Arg<double> x_ratio = 0.5;
    Arg<double> y_ratio = 0.5;
};
bool forward(PopoutLookup& popout, Record* msg, const ForwardArgs& args);

// Escape after a failed step, posted only to a window known to need it: the forward dialog's own
// window once the dialog was found (none when it has no window of its own), else the own window of
// an open menu of the process `menu_pid` (0, unknown: none); nothing otherwise. Logs, never raises.
void safe_esc(const Text& tag, const std::optional<Element>& dialog = std::nullopt, long long menu_pid = 0);

// Ticked (Toggle state On, else the LegacyIAccessible state's checked bits), not ticked, or none
// when neither can be read.
std::optional<bool> is_checkbox_selected(const Element& ctrl);

}  // namespace pellix::core::item_chores
