#include "platform/win32/uia_control_types.h"

#include <iterator>

#include "platform/win32/uia_api.h"

namespace pellix::platform::win32 {

namespace {

// Control type ids are consecutive from 50000 (UIA_ButtonControlTypeId) in this order.
constexpr long kFirstControlTypeId = 50000;
constexpr const char16_t* kNames[] = {
    u"ButtonControl",     u"CalendarControl",  u"CheckBoxControl",   u"ComboBoxControl",
    u"EditControl",       u"HyperlinkControl", u"ImageControl",      u"ListItemControl",
    u"ListControl",       u"MenuControl",      u"MenuBarControl",    u"MenuItemControl",
    u"ProgressBarControl", u"RadioButtonControl", u"ScrollBarControl", u"SliderControl",
    u"SpinnerControl",    u"StatusBarControl", u"TabControl",        u"TabItemControl",
    u"TextControl",       u"ToolBarControl",   u"ToolTipControl",    u"TreeControl",
    u"TreeItemControl",   u"CustomControl",    u"GroupControl",      u"ThumbControl",
    u"DataGridControl",   u"DataItemControl",  u"DocumentControl",   u"SplitButtonControl",
    u"WindowControl",     u"PaneControl",      u"HeaderControl",     u"HeaderItemControl",
    u"TableControl",      u"TitleBarControl",  u"SeparatorControl",  u"SemanticZoomControl",
    u"AppBarControl",
};

static_assert(UIA_ButtonControlTypeId == kFirstControlTypeId);
static_assert(UIA_EditControlTypeId - kFirstControlTypeId == 4);
static_assert(UIA_WindowControlTypeId - kFirstControlTypeId == 32);
static_assert(UIA_AppBarControlTypeId - kFirstControlTypeId + 1 == std::size(kNames));

}  // namespace

std::optional<Text> control_type_name_of(long id) {
    const long index = id - kFirstControlTypeId;
    if (index < 0 || index >= static_cast<long>(std::size(kNames))) return std::nullopt;
    return Text(kNames[index]);
}

std::optional<long> control_type_id_of(const Text& name) {
    for (long i = 0; i < static_cast<long>(std::size(kNames)); ++i) {
        if (name == kNames[i]) return kFirstControlTypeId + i;
    }
    return std::nullopt;
}

}  // namespace pellix::platform::win32
