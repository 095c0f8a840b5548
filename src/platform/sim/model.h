// The simulated desktop's data: element nodes and top-level windows. Every field is guarded by the
// desktop lock (Sim::lock()).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/census.h"
#include "platform/sim/faults.h"
#include "platform/sim/jval.h"

namespace pellix::platform::simulated {

struct Node;
struct Window;
using NodeRef = std::shared_ptr<Node>;
using WindowRef = std::shared_ptr<Window>;

// A property read that fails on the nth read, `times` times (none: always).
struct PropFault {
    int nth = 1;
    std::optional<int> times = 1;
    FaultError error = FaultError::Gone;
    int reads = 0;
    int hits = 0;
};

// A file or a picture pasted into a chat input, waiting for the send.
struct Attachment {
    std::string kind;           // "file", "image"
    std::vector<Text> files;    // the file's path; empty for a picture
};

struct Node {
    Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = default;
    Node(Node&&) = default;
    Node& operator=(Node&&) = default;
    // Frees its subtree without recursion, however deep the chain of its descendants.
    ~Node();

    std::uint64_t serial = 0;
    std::uint64_t rid_serial = 0;   // third runtime-id part; kept by rebuild, renewed by rekey
    bool alive = true;
    bool rebuilt = false;           // replaced by a copy: runtime_id still answers
    bool is_desktop = false;
    bool is_root = false;           // a window's root element
    bool no_native_handle = false;  // a window root that reports NativeWindowHandle 0
    std::weak_ptr<Node> parent;
    std::weak_ptr<Window> window;
    Handle hwnd = 0;                // the owning window's handle (0 for the desktop)
    std::vector<NodeRef> children;

    std::optional<Text> control_type;
    std::optional<Text> class_name;
    std::optional<Text> name;
    std::optional<Text> automation_id;
    std::optional<Text> help_text;
    std::optional<std::uint32_t> pid_override;
    Rect rect;                      // relative to the window's top-left corner (roots: the window)
    bool has_rect = true;
    bool offscreen = false;
    bool focusable = true;
    std::set<PatternKind> patterns;

    // Value pattern and edit state
    Text value;
    bool selection_all = false;
    bool read_only = false;
    std::optional<Text> legacy_name;
    std::optional<Text> legacy_value;
    std::optional<std::uint32_t> legacy_state;
    std::int32_t toggle = 0;
    bool invoke_raises = false;     // Invoke offered, but the action fails
    bool refuse_input = false;      // typed and pasted text is ignored
    std::vector<Attachment> attachments;   // chat inputs: pasted files and pictures

    // What the client does with it ("" = no reaction of its own).
    std::string role;
    JDict data;

    // knobs and faults
    std::string focus_knob = "ok";  // "ok", "raise", "ignore"
    std::map<std::string, PropFault> prop_faults;
    std::optional<int> vanish_after;
    int reads = 0;
    bool children_fault = false;
    std::optional<int> children_fault_left;   // none: always
    std::map<PatternKind, FaultError> pattern_faults;
    std::optional<std::vector<std::int32_t>> rid_custom;
    bool rid_unreadable = false;
    int rid_prop_mode = 0;          // 0 = as runtime_id, 1 = absent, 2 = rid_prop_custom
    std::vector<std::int32_t> rid_prop_custom;

    Counted counted{Counted::NodeKind};
};

// A node that exists and was not removed from its window.
inline bool alive(const NodeRef& n) { return n && n->alive; }

// Whether a point lies in a rectangle (the right and bottom edges outside).
inline bool contains(const Rect& r, Point p) { return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom; }

struct MessageRecord {
    std::uint32_t msg;
    WParam wp;
    LParam lp;
    bool posted;
};

struct Window {
    Handle handle = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    Text cls;
    Text title;
    Rect rect;
    bool visible = true;
    bool iconic = false;
    bool topmost = false;
    bool alive = true;
    bool hung = false;
    std::uint32_t dpi = 144;
    NodeRef root;
    std::weak_ptr<Node> focused;
    std::vector<MessageRecord> messages;
    Text keylog;
    std::vector<std::tuple<std::uint32_t, WParam, LParam>> held;   // posted while hung
    std::string role;   // "main", "shell", "tray", "foreign", "" (script)

    Counted counted{Counted::WindowKind};
};

struct ProcessInfo {
    std::uint32_t pid = 0;
    Text image;
    bool running = true;
    std::string open_mode = "ok";   // "ok", "limited_refused" (0x1000 refused, 0x0400 granted), "refused"
    bool query_fails = false;
    bool exits_before_query = false;
};

}  // namespace pellix::platform::simulated
