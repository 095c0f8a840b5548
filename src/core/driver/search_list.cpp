// The search pop-over and its candidate list: where they are in the client's tree (inside the main
// window, or as a top-level window of their own), the poke that makes the client build the
// candidate area, and the wait until the list shows a candidate.
//
// Nothing is cached: each call searches afresh, so a pop-over that closed in between is never
// taken for the open one. Only the chat entry reads the candidates from the list its wait saw,
// while that list is there.
#include <algorithm>

#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

constexpr const char16_t* kContentViewClass = u"mmui::SearchContentView";
constexpr const char16_t* kListClass = u"mmui::XTableView";
constexpr const char16_t* kListId = u"search_list";
constexpr const char16_t* kCellClass = u"mmui::SearchContentCellView";
constexpr const char16_t* kCellIdPrefix = u"search_item_";
constexpr int kPopoverDepth = 6;
constexpr int kViewDepth = 3;
constexpr int kListDepth = 6;
constexpr std::int64_t kTolerantBudget = 4000;
constexpr double kFloorSec = 0.2;
constexpr double kListPollSec = 0.03;

// First descendant within `depth` levels that matches; one search, no retry.
std::optional<Element> find_below(const Element& scope, platform::Condition cond, int depth) {
    platform::helpers::Finder finder;
    finder.scope = scope;
    finder.condition = std::move(cond);
    finder.max_depth = depth;
    if (!finder.exists(0, 0)) return std::nullopt;
    return finder.element();
}

platform::Condition by_class(const char16_t* cls) {
    platform::Condition c;
    c.class_name = Text(cls);
    return c;
}

bool alive_now(const std::optional<Element>& e) { return e && platform::helpers::exists(*e, 0, 0); }

std::string tuple_text(const std::vector<long long>& values) {
    std::string out = "(";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + (values.size() == 1 ? ",)" : ")");
}

}  // namespace

std::vector<long long> WeChatDriver::search_poke_offsets() const {
    host::Object v = class_attribute("SEARCH_POKE_OFFSETS");
    if (v.is_none()) return {SEARCH_POKE_OFFSETS.begin(), SEARCH_POKE_OFFSETS.end()};
    std::vector<long long> out;
    for (const host::Object& o : v.elements()) out.push_back(o.to_int());
    return out;
}

namespace {

// The pop-over inside the main window `main`, else (`deep`) as a top-level window of its own.
std::optional<Element> popover_of(const WeChatDriver& driver, const Element& main, bool deep) {
    if (auto popover = find_below(main, by_class(SEARCH_POPOVER_CLASS), kPopoverDepth)) return popover;
    return deep ? driver.find_search_popover_toplevel(main) : std::nullopt;
}

}  // namespace

std::optional<Element> WeChatDriver::find_search_popover(bool deep) const { return popover_of(*this, root(), deep); }

SearchTriple WeChatDriver::get_search_list(bool deep) const {
    const Element main = root();
    std::optional<Element> popover = popover_of(*this, main, deep);
    if (!popover) return {};
    std::optional<Element> view = find_below(*popover, by_class(kContentViewClass), kViewDepth);
    std::optional<Element> list;
    if (view) {
        platform::Condition c = by_class(kListClass);
        c.control_type = Text(u"ListControl");
        c.automation_id = Text(kListId);
        list = find_below(*view, c, kListDepth);
    }
    if (!list && deep) {
        list = find_search_list_tolerant(alive_now(popover) ? popover : std::optional<Element>(main));
        if (list && !alive_now(view)) view = popover;
    }
    if (view && list) return {popover, view, list};
    return {popover, alive_now(view) ? view : std::nullopt, list};
}

std::optional<Element> WeChatDriver::find_search_popover_toplevel(const Element& main_win) const {
    auto& uia = platform::backend().uia();
    std::uint32_t main_pid = 0;
    try {
        main_pid = uia.process_id(main_win).value_or(0);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        for (const Element& child : uia.children(uia.desktop_root())) {
            try {
                if (host::str_strip(uia.class_name(child).value_or(Text())) != SEARCH_POPOVER_CLASS) continue;
                if (main_pid != 0) {
                    const std::uint32_t pid = uia.process_id(child).value_or(0);
                    if (pid != 0 && pid != main_pid) continue;
                }
                if (platform::helpers::exists(child, 0, 0)) return child;
            } catch (...) {
                host::rethrow_if_interrupt();
            }
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("_find_search_popover_toplevel 失败: %s", {host::exception_value()});
    }
    return std::nullopt;
}

std::optional<Element> WeChatDriver::find_search_list_tolerant(const std::optional<Element>& start) const {
    if (!start) return std::nullopt;
    auto& uia = platform::backend().uia();
    try {
        deskkit::BfsWalk walk = deskkit::iter_bfs(start, kTolerantBudget);
        while (auto node = walk.next()) {
            Text cls, aid;
            try {
                cls = uia.class_name(*node).value_or(Text());
                aid = uia.automation_id(*node).value_or(Text());
            } catch (...) {
                host::rethrow_if_interrupt();
                continue;
            }
            if (cls != kCellClass && aid.rfind(kCellIdPrefix, 0) != 0) continue;
            // The first candidate-like node decides: its container is the list.
            std::optional<Element> parent;
            try {
                parent = uia.parent(*node);
            } catch (...) {
                host::rethrow_if_interrupt();
                return std::nullopt;
            }
            if (parent) log_.debug("候选列表用宽松方式命中（按 search_item_/CellView 反推容器）");
            return parent;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("_find_search_list_tolerant 失败: %s", {host::exception_value()});
    }
    return std::nullopt;
}

bool WeChatDriver::poke_search_list_area(const Element& edit) const {
    auto& uia = platform::backend().uia();
    int x = 0, y0 = 0;
    try {
        auto r = uia.bounding_rectangle(edit);
        if (!r) throw std::runtime_error("BoundingRectangle is absent");
        x = truncated_coordinate((static_cast<double>(r->left) + r->right) / 2);
        y0 = r->bottom;
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("_poke_search_list_area: 取搜索框矩形失败: %s", {host::exception_value()});
        return false;
    }
    int count = 0;
    for (long long offset : search_poke_offsets()) {
        try {
            uia.element_from_point(platform::Point{x, truncated_coordinate(static_cast<double>(y0) + offset)});
            ++count;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (count > 0) {
        // the offsets as the class holds them: a tuple, printed "(40, 90, 150, 220)"
        host::Object offsets = class_attribute("SEARCH_POKE_OFFSETS");
        host::Value shown = offsets.is_none() ? host::Value(tuple_text(search_poke_offsets())) : offsets.value();
        log_.debug("_poke_search_list_area: 查询了候选区域 %s 个点（x=%s, y=%s+%s）", {count, x, y0, shown});
    }
    return count > 0;
}

bool WeChatDriver::wait_search_list_ready(double timeout_sec, std::optional<Element>* seen) const {
    auto& uia = platform::backend().uia();
    // A list whose children cannot be listed counts as ready: the reading tells more, afresh.
    auto ready = [&](const SearchTriple& t) {
        try {
            if (uia.children(*t.list).empty()) return false;
            if (seen) *seen = t.list;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        return true;
    };
    // Only the main window's subtree while polling; the top-level and tolerant searches once,
    // after the deadline.
    const double deadline = now() + py_max(kFloorSec, timeout_sec);
    while (now() < deadline) {
        SearchTriple t = get_search_list(false);
        if (t.popover && t.view && t.list && ready(t)) return true;
        pause(kListPollSec);
    }
    SearchTriple t = get_search_list(true);
    if (!t.popover || !t.view || !t.list) return false;
    return ready(t);
}

}  // namespace pellix::core::driver
