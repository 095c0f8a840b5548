#include "platform/win32/uia_client.h"

#include <algorithm>

#include "platform/win32/apartment.h"
#include "platform/win32/hresult_errors.h"
#include "platform/win32/uia_automation.h"
#include "platform/win32/uia_bounds.h"
#include "platform/win32/uia_control_types.h"
#include "platform/win32/uia_element.h"
#include "platform/win32/uia_listing.h"

namespace pellix::platform::win32 {

namespace {

IUIAutomationElement* com_of(const Element& e, const char* op) {
    auto* impl = dynamic_cast<UiaElement*>(e.impl());
    if (!impl || !impl->com) {
        throw PlatformError(op, 0, std::string(op) + ": not an element of the Win32 backend");
    }
    return impl->com.get();
}

template <class I>
I* pattern_of(const Pattern& p, PatternKind kind, const char* op) {
    auto* impl = dynamic_cast<UiaPattern*>(p.impl());
    if (!impl || !impl->com || p.kind() != kind) {
        throw PlatformError(op, 0, std::string(op) + ": not a pattern of this kind from the Win32 backend");
    }
    return static_cast<I*>(impl->com.get());
}

// One round trip to the provider: a vanished element no longer answers.
bool element_exists(IUIAutomationElement* e) {
    Variant v;
    HRESULT hr = e->GetCurrentPropertyValue(UIA_ProcessIdPropertyId, v.put());
    if (is_vanished(hr)) return false;
    check("GetCurrentPropertyValue(ProcessId)", hr);
    return true;
}

std::optional<Element> maybe(ComPtr<IUIAutomationElement> e) {
    if (!e) return std::nullopt;
    return wrap(std::move(e));
}

// A SAFEARRAY the caller owns.
class SafeArray {
public:
    SafeArray() = default;
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    ~SafeArray() {
        if (a_) ::SafeArrayDestroy(a_);
    }
    SAFEARRAY** put() { return &a_; }

    SAFEARRAY* get() const { return a_; }

private:
    SAFEARRAY* a_ = nullptr;
};

// The elements of a one-dimensional array of T (int for VT_I4, double for VT_R8).
template <class T>
std::vector<T> elements_of(SAFEARRAY* a, const char* op) {
    std::vector<T> out;
    if (!a) return out;
    if (::SafeArrayGetDim(a) != 1 || ::SafeArrayGetElemsize(a) != sizeof(T)) {
        throw PlatformError(op, 0, std::string(op) + ": unexpected array shape");
    }
    LONG lo = 0, hi = -1;
    check(op, ::SafeArrayGetLBound(a, 1, &lo));
    check(op, ::SafeArrayGetUBound(a, 1, &hi));
    if (hi < lo) return out;
    void* data = nullptr;
    check(op, ::SafeArrayAccessData(a, &data));
    // Released on every path: a still-locked array cannot be destroyed and would leak.
    struct Unaccess {
        SAFEARRAY* a;
        ~Unaccess() { ::SafeArrayUnaccessData(a); }
    } unaccess{a};
    const T* first = static_cast<const T*>(data);
    out.assign(first, first + (hi - lo + 1));
    return out;
}

// One uncached property read. Read with ignoreDefaultValue: a property the element does not
// support then comes back as UI Automation's "not supported" object (VT_UNKNOWN) instead of the
// property's default value (an empty Name, a zero rectangle). That and VT_EMPTY are absent.
class PropertyRead {
public:
    PropertyRead(const Element& e, PROPERTYID id, const char* op) : op_(op) {
        keep_process_mta();
        check(op, com_of(e, op)->GetCurrentPropertyValueEx(id, TRUE, v_.put()));
    }
    bool absent() const { return type() == VT_EMPTY || type() == VT_UNKNOWN; }
    VARTYPE type() const { return v_.get().vt; }
    const VARIANT& value() const { return v_.get(); }
    [[noreturn]] void unexpected() const {
        throw PlatformError(op_, 0,
                            std::string(op_) + ": unexpected value type " + std::to_string(type()));
    }
    void expect(VARTYPE vt) const {
        if (type() != vt) unexpected();
    }

private:
    const char* op_;
    Variant v_;
};

Prop<Text> text_property(const Element& e, PROPERTYID id, const char* op) {
    PropertyRead r(e, id, op);
    if (r.absent()) return std::nullopt;
    r.expect(VT_BSTR);
    BSTR b = r.value().bstrVal;
    return b ? Text(reinterpret_cast<const char16_t*>(b), ::SysStringLen(b)) : Text();
}

Prop<std::int32_t> int_property(const Element& e, PROPERTYID id, const char* op) {
    PropertyRead r(e, id, op);
    if (r.absent()) return std::nullopt;
    r.expect(VT_I4);
    return static_cast<std::int32_t>(r.value().lVal);
}

template <class T>
Prop<std::vector<T>> array_property(const Element& e, PROPERTYID id, VARTYPE element_type,
                                    const char* op) {
    PropertyRead r(e, id, op);
    if (r.absent()) return std::nullopt;
    r.expect(static_cast<VARTYPE>(VT_ARRAY | element_type));
    return elements_of<T>(r.value().parray, op);
}

struct PatternInfo {
    PATTERNID id;
    const IID* iid;
};

PatternInfo pattern_info(PatternKind kind) {
    switch (kind) {
        case PatternKind::Value: return {UIA_ValuePatternId, &IID_IUIAutomationValuePattern};
        case PatternKind::LegacyIAccessible:
            return {UIA_LegacyIAccessiblePatternId, &IID_IUIAutomationLegacyIAccessiblePattern};
        case PatternKind::Invoke: return {UIA_InvokePatternId, &IID_IUIAutomationInvokePattern};
        case PatternKind::Toggle: return {UIA_TogglePatternId, &IID_IUIAutomationTogglePattern};
        case PatternKind::Window: return {UIA_WindowPatternId, &IID_IUIAutomationWindowPattern};
        case PatternKind::ScrollItem:
            return {UIA_ScrollItemPatternId, &IID_IUIAutomationScrollItemPattern};
    }
    throw PlatformError("GetCurrentPattern", 0, "GetCurrentPattern: unknown pattern kind");
}

VARIANT variant_of(long value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- client objects

Win32Uia::Client Win32Uia::client() {
    keep_process_mta();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_.automation) return client_;
    }
    // Created outside the lock: creation loads and starts UI Automation. Failures are not
    // remembered, so a later call tries again.
    Client fresh;
    fresh.automation = create_automation();
    check("IUIAutomation::get_ControlViewWalker", fresh.automation->get_ControlViewWalker(fresh.walker.put()));
    if (!fresh.walker) {
        throw PlatformError("IUIAutomation::get_ControlViewWalker", 0,
                            "IUIAutomation::get_ControlViewWalker returned no walker");
    }
    check("IUIAutomation::get_ControlViewCondition",
          fresh.automation->get_ControlViewCondition(fresh.control_view.put()));
    if (!fresh.control_view) {
        throw PlatformError("IUIAutomation::get_ControlViewCondition", 0,
                            "IUIAutomation::get_ControlViewCondition returned no condition");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_.automation) client_ = std::move(fresh);   // else another thread was first
    return client_;
}

// ---------------------------------------------------------------- roots, tree and queries

Element Win32Uia::desktop_root() {
    Client c = client();
    ComPtr<IUIAutomationElement> root;
    check("GetRootElement", c.automation->GetRootElement(root.put()));
    if (!root) throw PlatformError("GetRootElement", 0, "GetRootElement returned no element");
    return wrap(std::move(root));
}

std::optional<Element> Win32Uia::element_from_handle(Handle hwnd) {
    Client c = client();
    ComPtr<IUIAutomationElement> e;
    HRESULT hr = c.automation->ElementFromHandle(to_native(hwnd), e.put());
    if (FAILED(hr)) {
        if (!::IsWindow(to_native(hwnd))) return std::nullopt;   // the handle names no window
        throw_hresult("ElementFromHandle", hr);
    }
    return maybe(std::move(e));
}

std::optional<Element> Win32Uia::element_from_point(Point pt) {
    Client c = client();
    ComPtr<IUIAutomationElement> e;
    check("ElementFromPoint", c.automation->ElementFromPoint(POINT{pt.x, pt.y}, e.put()));
    return maybe(std::move(e));
}

std::optional<Element> Win32Uia::focused_element() {
    Client c = client();
    ComPtr<IUIAutomationElement> e;
    check("GetFocusedElement", c.automation->GetFocusedElement(e.put()));
    return maybe(std::move(e));
}

bool Win32Uia::is_focused(const Element& e) {
    Client c = client();
    ComPtr<IUIAutomationElement> focused;
    HRESULT hr = c.automation->GetFocusedElement(focused.put());
    if (is_vanished(hr)) return false;
    check("GetFocusedElement", hr);
    if (!focused) return false;
    // The focused element was read just now: equal to `e` means `e` is alive too, so no existence
    // test follows the comparison (as same_element needs).
    BOOL same = FALSE;
    hr = c.automation->CompareElements(focused.get(), com_of(e, "CompareElements"), &same);
    if (is_vanished(hr)) return false;
    check("CompareElements", hr);
    return same != FALSE;
}

std::vector<Element> Win32Uia::children(const Element& e) {
    Client c = client();
    IUIAutomationElement* parent = com_of(e, "GetFirstChildElement");
    auto pass = [&] {
        std::vector<Element> out;
        ComPtr<IUIAutomationElement> child;
        check("GetFirstChildElement", c.walker->GetFirstChildElement(parent, child.put()));
        while (child) {
            ComPtr<IUIAutomationElement> next;
            check("GetNextSiblingElement", c.walker->GetNextSiblingElement(child.get(), next.put()));
            out.push_back(wrap(std::move(child)));
            child = std::move(next);
        }
        return out;
    };
    return list_with_restarts(pass, [&] { return element_exists(parent); });
}

std::optional<Element> Win32Uia::parent(const Element& e) {
    Client c = client();
    ComPtr<IUIAutomationElement> p;
    check("GetParentElement", c.walker->GetParentElement(com_of(e, "GetParentElement"), p.put()));
    return maybe(std::move(p));
}

std::optional<Element> Win32Uia::previous_sibling(const Element& e) {
    Client c = client();
    ComPtr<IUIAutomationElement> s;
    check("GetPreviousSiblingElement",
          c.walker->GetPreviousSiblingElement(com_of(e, "GetPreviousSiblingElement"), s.put()));
    return maybe(std::move(s));
}

bool Win32Uia::same_element(const Element& a, const Element& b) {
    Client c = client();
    BOOL same = FALSE;
    HRESULT hr = c.automation->CompareElements(com_of(a, "CompareElements"),
                                               com_of(b, "CompareElements"), &same);
    if (is_vanished(hr)) return false;
    check("CompareElements", hr);
    if (same == FALSE) return false;
    // The comparison may answer from the runtime ids the references carry, without asking the
    // provider: a vanished element must not compare equal to another reference to it.
    return exists(a);
}

bool Win32Uia::exists(const Element& e) {
    keep_process_mta();
    return element_exists(com_of(e, "exists"));
}

ComPtr<IUIAutomationCondition> Win32Uia::condition_for(const Client& c, const Condition& cond) {
    const char* op = "CreatePropertyCondition";
    std::vector<ComPtr<IUIAutomationCondition>> parts;
    auto add = [&](PROPERTYID id, VARIANT value) {
        ComPtr<IUIAutomationCondition> part;
        HRESULT hr = c.automation->CreatePropertyCondition(id, value, part.put());
        check(op, hr);
        parts.push_back(std::move(part));
    };
    auto add_text = [&](PROPERTYID id, const Text& text) {
        Variant v;
        v.get().vt = VT_BSTR;
        v.get().bstrVal = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                              static_cast<UINT>(text.size()));
        // A null BSTR reads as the empty text: the search would match the wrong elements.
        if (!v.get().bstrVal) throw_hresult(op, E_OUTOFMEMORY);
        add(id, v.get());
    };
    if (cond.control_type) {
        auto id = control_type_id_of(*cond.control_type);
        if (!id) return {};   // no element has a control type of that name
        add(UIA_ControlTypePropertyId, variant_of(*id));
    }
    if (cond.name) add_text(UIA_NamePropertyId, *cond.name);
    if (cond.class_name) add_text(UIA_ClassNamePropertyId, *cond.class_name);
    if (cond.automation_id) add_text(UIA_AutomationIdPropertyId, *cond.automation_id);

    // Searches stay in the control view, like the walker's tree moves.
    ComPtr<IUIAutomationCondition> all = c.control_view;
    for (auto& part : parts) {
        ComPtr<IUIAutomationCondition> both;
        check("CreateAndCondition", c.automation->CreateAndCondition(all.get(), part.get(), both.put()));
        all = std::move(both);
    }
    return all;
}

std::optional<Element> Win32Uia::walk_first(const Client& c, IUIAutomationElement* scope,
                                            IUIAutomationCondition* match, int depth_left) {
    // A child that vanishes while it is tested, searched below or stepped from restarts this
    // level's listing; a scope that vanished passes its ElementGone up to the level above, for
    // which it was a child.
    auto pass = [&]() -> std::optional<Element> {
        ComPtr<IUIAutomationElement> child;
        check("GetFirstChildElement", c.walker->GetFirstChildElement(scope, child.put()));
        while (child) {
            // TreeScope_Element tests the child itself against the condition in one round trip.
            ComPtr<IUIAutomationElement> hit;
            check("FindFirst", child->FindFirst(TreeScope_Element, match, hit.put()));
            if (hit) return wrap(std::move(hit));
            if (depth_left > 1) {
                if (auto below = walk_first(c, child.get(), match, depth_left - 1)) return below;
            }
            ComPtr<IUIAutomationElement> next;
            check("GetNextSiblingElement", c.walker->GetNextSiblingElement(child.get(), next.put()));
            child = std::move(next);
        }
        return std::nullopt;
    };
    return list_with_restarts(pass, [&] { return element_exists(scope); });
}

std::optional<Element> Win32Uia::find_first(const Element& scope, const Condition& cond,
                                            std::optional<int> max_depth) {
    Client c = client();
    IUIAutomationElement* from = com_of(scope, "FindFirst");
    ComPtr<IUIAutomationCondition> match = condition_for(c, cond);
    if (!match) return std::nullopt;
    if (max_depth) {
        if (*max_depth <= 0) return std::nullopt;
        return walk_first(c, from, match.get(), *max_depth);
    }
    ComPtr<IUIAutomationElement> found;
    check("FindFirst", from->FindFirst(TreeScope_Descendants, match.get(), found.put()));
    return maybe(std::move(found));
}

std::vector<std::int32_t> Win32Uia::runtime_id(const Element& e) {
    keep_process_mta();
    IUIAutomationElement* com = com_of(e, "GetRuntimeId");
    // Any failure is "cannot be read": its callers then fall back to the RuntimeId property.
    return unreadable_as_gone([&] {
        SafeArray ids;
        check("GetRuntimeId", com->GetRuntimeId(ids.put()));
        auto values = elements_of<int>(ids.get(), "GetRuntimeId");
        return std::vector<std::int32_t>(values.begin(), values.end());
    });
}

// ---------------------------------------------------------------- properties

Prop<Text> Win32Uia::name(const Element& e) {
    return text_property(e, UIA_NamePropertyId, "GetCurrentPropertyValue(Name)");
}

Prop<Text> Win32Uia::class_name(const Element& e) {
    return text_property(e, UIA_ClassNamePropertyId, "GetCurrentPropertyValue(ClassName)");
}

Prop<Text> Win32Uia::control_type_name(const Element& e) {
    auto id = int_property(e, UIA_ControlTypePropertyId, "GetCurrentPropertyValue(ControlType)");
    if (!id) return std::nullopt;
    return control_type_name_of(*id);
}

Prop<Text> Win32Uia::automation_id(const Element& e) {
    return text_property(e, UIA_AutomationIdPropertyId, "GetCurrentPropertyValue(AutomationId)");
}

Prop<std::uint32_t> Win32Uia::process_id(const Element& e) {
    auto pid = int_property(e, UIA_ProcessIdPropertyId, "GetCurrentPropertyValue(ProcessId)");
    if (!pid) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

Prop<Handle> Win32Uia::native_window_handle(const Element& e) {
    auto h = int_property(e, UIA_NativeWindowHandlePropertyId,
                          "GetCurrentPropertyValue(NativeWindowHandle)");
    if (!h) return std::nullopt;
    // Window handles travel as 32-bit values and widen by sign extension, as Windows does.
    return static_cast<Handle>(static_cast<std::intptr_t>(*h));
}

Prop<Rect> Win32Uia::bounding_rectangle(const Element& e) {
    auto v = array_property<double>(e, UIA_BoundingRectanglePropertyId, VT_R8,
                                    "GetCurrentPropertyValue(BoundingRectangle)");
    if (!v || v->size() != 4) return std::nullopt;
    const auto& r = *v;   // left, top, width, height
    return rect_from_bounds(r[0], r[1], r[2], r[3], "GetCurrentPropertyValue(BoundingRectangle)");
}

Prop<bool> Win32Uia::is_offscreen(const Element& e) {
    PropertyRead r(e, UIA_IsOffscreenPropertyId, "GetCurrentPropertyValue(IsOffscreen)");
    if (r.absent()) return std::nullopt;
    r.expect(VT_BOOL);
    return r.value().boolVal != VARIANT_FALSE;
}

Prop<Text> Win32Uia::help_text(const Element& e) {
    return text_property(e, UIA_HelpTextPropertyId, "GetCurrentPropertyValue(HelpText)");
}

Prop<std::vector<std::int32_t>> Win32Uia::runtime_id_property(const Element& e) {
    auto v = array_property<int>(e, UIA_RuntimeIdPropertyId, VT_I4,
                                 "GetCurrentPropertyValue(RuntimeId)");
    if (!v) return std::nullopt;
    return std::vector<std::int32_t>(v->begin(), v->end());
}

// ---------------------------------------------------------------- patterns and actions

std::optional<Pattern> Win32Uia::pattern(const Element& e, PatternKind kind) {
    keep_process_mta();
    const PatternInfo info = pattern_info(kind);
    void* raw = nullptr;
    check("GetCurrentPattern",
          com_of(e, "GetCurrentPattern")->GetCurrentPatternAs(info.id, *info.iid, &raw));
    if (!raw) return std::nullopt;
    // Every pattern interface starts with IUnknown; pattern_of casts back to the kind's interface.
    auto com = ComPtr<IUnknown>::adopt(static_cast<IUnknown*>(raw));
    return Pattern(kind, std::make_shared<UiaPattern>(std::move(com)));
}

Prop<Text> Win32Uia::value_get(const Pattern& p) {
    keep_process_mta();
    Bstr v;
    check("ValuePattern.CurrentValue",
          pattern_of<IUIAutomationValuePattern>(p, PatternKind::Value, "ValuePattern.CurrentValue")
              ->get_CurrentValue(v.put()));
    return v.text();
}

void Win32Uia::value_set(const Pattern& p, const Text& value) {
    keep_process_mta();
    Bstr v(value);
    // A null BSTR is the empty text: a failed copy must not clear the box.
    if (!v.get()) throw_hresult("ValuePattern.SetValue", E_OUTOFMEMORY);
    check("ValuePattern.SetValue",
          pattern_of<IUIAutomationValuePattern>(p, PatternKind::Value, "ValuePattern.SetValue")
              ->SetValue(v.get()));
}

Prop<Text> Win32Uia::legacy_name(const Pattern& p) {
    keep_process_mta();
    Bstr v;
    check("LegacyIAccessiblePattern.CurrentName",
          pattern_of<IUIAutomationLegacyIAccessiblePattern>(p, PatternKind::LegacyIAccessible,
                                                            "LegacyIAccessiblePattern.CurrentName")
              ->get_CurrentName(v.put()));
    return v.text();
}

Prop<Text> Win32Uia::legacy_value(const Pattern& p) {
    keep_process_mta();
    Bstr v;
    check("LegacyIAccessiblePattern.CurrentValue",
          pattern_of<IUIAutomationLegacyIAccessiblePattern>(p, PatternKind::LegacyIAccessible,
                                                            "LegacyIAccessiblePattern.CurrentValue")
              ->get_CurrentValue(v.put()));
    return v.text();
}

Prop<std::uint32_t> Win32Uia::legacy_state(const Pattern& p) {
    keep_process_mta();
    DWORD state = 0;
    check("LegacyIAccessiblePattern.CurrentState",
          pattern_of<IUIAutomationLegacyIAccessiblePattern>(p, PatternKind::LegacyIAccessible,
                                                            "LegacyIAccessiblePattern.CurrentState")
              ->get_CurrentState(&state));
    return static_cast<std::uint32_t>(state);
}

void Win32Uia::invoke(const Pattern& p) {
    keep_process_mta();
    check("InvokePattern.Invoke",
          pattern_of<IUIAutomationInvokePattern>(p, PatternKind::Invoke, "InvokePattern.Invoke")
              ->Invoke());
}

Prop<std::int32_t> Win32Uia::toggle_state(const Pattern& p) {
    keep_process_mta();
    ToggleStateValue state{};
    check("TogglePattern.CurrentToggleState",
          pattern_of<IUIAutomationTogglePattern>(p, PatternKind::Toggle,
                                                 "TogglePattern.CurrentToggleState")
              ->get_CurrentToggleState(&state));
    return static_cast<std::int32_t>(state);
}

void Win32Uia::window_close(const Pattern& p) {
    keep_process_mta();
    check("WindowPattern.Close",
          pattern_of<IUIAutomationWindowPattern>(p, PatternKind::Window, "WindowPattern.Close")
              ->Close());
}

void Win32Uia::scroll_into_view(const Pattern& p) {
    keep_process_mta();
    check("ScrollItemPattern.ScrollIntoView",
          pattern_of<IUIAutomationScrollItemPattern>(p, PatternKind::ScrollItem,
                                                     "ScrollItemPattern.ScrollIntoView")
              ->ScrollIntoView());
}

void Win32Uia::set_focus(const Element& e) {
    keep_process_mta();
    check("SetFocus", com_of(e, "SetFocus")->SetFocus());
}

// ---------------------------------------------------------------- events

bool Win32Uia::supports(const std::string& op) {
    // IUIAutomation offers all three.
    return op == "AddFocusChangedEventHandler" || op == "RemoveAllEventHandlers" ||
           op == "RemoveFocusChangedEventHandler";
}

namespace {

// The client's event calls as the registry makes them.
class AutomationEvents final : public FocusRegistry::Calls {
public:
    explicit AutomationEvents(IUIAutomation* automation) : automation_(automation) {}
    HRESULT add(IUIAutomationFocusChangedEventHandler* sink) override {
        return automation_->AddFocusChangedEventHandler(nullptr, sink);
    }
    HRESULT remove(IUIAutomationFocusChangedEventHandler* sink) override {
        return automation_->RemoveFocusChangedEventHandler(sink);
    }
    HRESULT remove_all() override { return automation_->RemoveAllEventHandlers(); }

private:
    IUIAutomation* automation_;
};

}  // namespace

void Win32Uia::add_focus_changed_handler(std::shared_ptr<FocusHandler> h) {
    if (!h) throw PlatformError("AddFocusChangedEventHandler", 0, "no handler given");
    Client c = client();
    AutomationEvents calls(c.automation.get());
    focus_.add(calls, std::move(h));
}

void Win32Uia::remove_focus_changed_handler(std::shared_ptr<FocusHandler> h) {
    Client c = client();
    AutomationEvents calls(c.automation.get());
    focus_.remove(calls, h);
}

void Win32Uia::remove_all_event_handlers() {
    Client c = client();
    AutomationEvents calls(c.automation.get());
    focus_.remove_all(calls);
}

bool Win32Uia::has_other_event_handlers(const std::shared_ptr<FocusHandler>& own) {
    return focus_.has_others(own);
}

}  // namespace pellix::platform::win32
