// The profile pop-up of the client stand-in: a top-level window of the client that shows one
// contact's profile, opened by the script or by a left click on an avatar and closed by Escape or a
// click outside it. Its tree holds the profile view and, along a fixed path below it, the element
// that shows the nickname; the profile knobs vary where the view lies and how the path looks.
#include <string>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

constexpr int kWidth = 360, kHeight = 480;             // [chosen]
constexpr Point kDefaultPlace{780, 300};               // [chosen]
constexpr std::uint32_t kOtherPid = 5151;               // the foreign editor's process

// One step of the path from the profile view down to the nickname text.
struct Step {
    const char* control_type;
    const char16_t* class_name;
    const char16_t* automation_id;
};
const Step kPath[] = {
    {"PaneControl", u"mmui::XView", u"fixed_height_v_view"},
    {"PaneControl", u"mmui::ProfileResizeVBoxView", u"fixed_height_v_view.content_v_view"},
    {"PaneControl", u"mmui::ContactProfileTopUi", u"top_ui_view"},
    {"PaneControl", u"mmui::XView", u"right_v_view"},
    {"PaneControl", u"mmui::XView", u"right_v_view.nickname_button_view"},
    {"TextControl", u"mmui::XTextView", u"right_v_view.nickname_button_view.display_name_text"},
};

}  // namespace

WindowRef Client::profile_window() const {
    auto w = profile_ ? s_.window(profile_) : nullptr;
    return w && w->alive ? w : nullptr;
}

// Knobs: profile_class (the Win32 class), profile_visible, profile_pid ("client", "other") and
// profile_shape: "normal"; "level2", "level3" (the profile view one or two panes further down);
// "13th_child" (twelve panes before it); "blank_nickname"; "broken_<n>" (step n of the path, 1 to 6,
// is not what the fixed path expects: another AutomationId, for step 3 another class);
// "loose_aid" (the nickname's AutomationId only contains "nickname_button_view");
// "aid_other_class" (the nickname element has the right AutomationId and another class).
WindowRef Client::show_profile(const Text& contact, std::optional<Point> near) {
    close_profile("replaced");
    const Point at = near.value_or(kDefaultPlace);
    WindowSpec spec;
    spec.cls = u16(s_.knob_s("profile_class"));
    spec.rect = Rect{at.x, at.y, at.x + kWidth, at.y + kHeight};
    spec.pid = s_.knob_s("profile_pid") == "other" ? kOtherPid : kClientPid;
    spec.tid = kClientTid;
    spec.element_class = u"mmui::ProfileUniquePop";
    spec.name = u"";
    spec.visible = s_.knob_b("profile_visible");
    spec.role = "profile";
    auto w = s_.add_window(spec);
    s_.set_window_topmost(w, true);
    profile_ = w->handle;

    const std::string shape = s_.knob_s("profile_shape");
    const Rect all{0, 0, kWidth, kHeight};
    auto pane = [&](const NodeRef& parent, const char* type, const Text& cls, const Text& aid, const Text& name) {
        NodeSpec n;
        n.control_type = u16(type);
        n.class_name = cls;
        n.automation_id = aid;
        n.name = name;
        n.rect = all;
        n.focusable = false;
        return s_.add_node(parent, n);
    };
    NodeRef parent = w->root;
    const int wrappers = shape == "level2" ? 1 : shape == "level3" ? 2 : 0;
    for (int i = 0; i < wrappers; ++i) parent = pane(parent, "PaneControl", u"mmui::XView", u"", u"");
    if (shape == "13th_child")
        for (int i = 0; i < 12; ++i) pane(parent, "PaneControl", u"mmui::XView", u"", u"");
    NodeRef node = pane(parent, "PaneControl", u"mmui::ContactProfileView", u"", u"");

    int broken = 0;
    if (shape.rfind("broken_", 0) == 0) broken = std::stoi(shape.substr(7));
    for (int i = 0; i < 6; ++i) {
        const Step& step = kPath[i];
        Text cls = step.class_name;
        Text aid = step.automation_id;
        Text name;
        if (broken == i + 1) {
            if (i == 2) cls += u"X";
            else aid += u"_x";
        }
        if (i == 5) {
            name = shape == "blank_nickname" ? Text(u"  ") : contact;
            if (shape == "loose_aid") aid = u"nickname_button_view.title_text";
            if (shape == "aid_other_class") cls = u"mmui::XLabel";
        }
        node = pane(node, step.control_type, cls, aid, name);
    }
    s_.event("profile_opened", {{"contact", JVal(contact)}, {"window", JVal(static_cast<unsigned long long>(w->handle))}});
    return w;
}

void Client::close_profile(const char* how) {
    if (!profile_) return;
    const Handle h = profile_;
    profile_ = 0;
    if (auto w = s_.window(h); w && w->alive) s_.close_window(w);
    s_.event("profile_closed", {{"window", JVal(static_cast<unsigned long long>(h))}, {"how", JVal(how)}});
}

}  // namespace pellix::platform::simulated
