// UI Automation through COM: the IUIAutomation client object, the control-view walker, property
// reads, patterns and the focus-changed registrations.
#pragma once

#include <mutex>
#include <vector>

#include "platform/backend.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/uia_api.h"
#include "platform/win32/uia_focus_registry.h"

namespace pellix::platform::win32 {

class Win32Uia final : public Uia {
public:
    Element desktop_root() override;
    std::optional<Element> element_from_handle(Handle hwnd) override;
    std::optional<Element> element_from_point(Point pt) override;
    std::optional<Element> focused_element() override;
    bool is_focused(const Element& e) override;
    std::vector<Element> children(const Element& e) override;
    std::optional<Element> parent(const Element& e) override;
    std::optional<Element> previous_sibling(const Element& e) override;
    bool same_element(const Element& a, const Element& b) override;
    bool exists(const Element& e) override;
    std::optional<Element> find_first(const Element& scope, const Condition& cond,
                                      std::optional<int> max_depth) override;
    std::vector<std::int32_t> runtime_id(const Element& e) override;

    Prop<Text> name(const Element& e) override;
    Prop<Text> class_name(const Element& e) override;
    Prop<Text> control_type_name(const Element& e) override;
    Prop<Text> automation_id(const Element& e) override;
    Prop<std::uint32_t> process_id(const Element& e) override;
    Prop<Handle> native_window_handle(const Element& e) override;
    Prop<Rect> bounding_rectangle(const Element& e) override;
    Prop<bool> is_offscreen(const Element& e) override;
    Prop<Text> help_text(const Element& e) override;
    Prop<std::vector<std::int32_t>> runtime_id_property(const Element& e) override;

    std::optional<Pattern> pattern(const Element& e, PatternKind kind) override;
    Prop<Text> value_get(const Pattern& p) override;
    void value_set(const Pattern& p, const Text& value) override;
    Prop<Text> legacy_name(const Pattern& p) override;
    Prop<Text> legacy_value(const Pattern& p) override;
    Prop<std::uint32_t> legacy_state(const Pattern& p) override;
    void invoke(const Pattern& p) override;
    Prop<std::int32_t> toggle_state(const Pattern& p) override;
    void window_close(const Pattern& p) override;
    void scroll_into_view(const Pattern& p) override;
    void set_focus(const Element& e) override;

    bool supports(const std::string& op) override;
    void add_focus_changed_handler(std::shared_ptr<FocusHandler> h) override;
    void remove_all_event_handlers() override;
    void remove_focus_changed_handler(std::shared_ptr<FocusHandler> h) override;
    bool has_other_event_handlers(const std::shared_ptr<FocusHandler>& own) override;

    // Ends the thread the event handlers are added and removed on (at interpreter exit).
    void stop_event_thread() { focus_.stop(); }

private:
    struct Client {
        ComPtr<IUIAutomation> automation;
        ComPtr<IUIAutomationTreeWalker> walker;         // control view
        ComPtr<IUIAutomationCondition> control_view;    // the control view's condition
    };
    // Keeps the process's MTA (which serves every thread outside COM), then returns the process's client objects,
    // creating them on first use. Throws PlatformError when UI Automation is unavailable.
    Client client();
    ComPtr<IUIAutomationCondition> condition_for(const Client& c, const Condition& cond);
    std::optional<Element> walk_first(const Client& c, IUIAutomationElement* scope,
                                      IUIAutomationCondition* match, int depth_left);

    std::mutex mutex_;   // guards client_; never held across a UIA call
    Client client_;
    FocusRegistry focus_;
};

}  // namespace pellix::platform::win32
