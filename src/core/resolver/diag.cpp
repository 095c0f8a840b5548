// The once-per-failure diagnosis of a chat search box lookup: is the main window there and on
// screen, did the client build its UI Automation tree at all, is the box collapsed, or does it lie
// beyond the lookup's node budget. Writes error lines only; raises nothing.
#include <string>

#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::resolver {

namespace {

constexpr long DIAG_CAP = 8000;     // twice the lookup's scan budget
constexpr long LOOKUP_CAP = 4000;   // the lookup's scans of the main window
constexpr std::size_t MAX_EDITS = 15;

}  // namespace

void SelectorResolver::diagnose_search_box_failure(const Node& main) {
    try {
        // 1. Facts about the main window.
        try {
            if (!main) throw platform::PlatformError("bounding_rectangle", 0, "no main window element");
            auto rect = props::uia().bounding_rectangle(*main);
            if (!rect) throw platform::PlatformError("bounding_rectangle", 0, "BoundingRectangle unavailable");
            const Text cls = props::class_name(main);
            const Text nm = host::str_head(props::name(main), 30);
            auto off = props::uia().is_offscreen(*main);
            host::Value offscreen = off ? host::Value(*off) : host::Value("?");
            log_.error("搜索框诊断：主窗 class=%r name=%r 矩形=(%s,%s,%s,%s) offscreen=%s",
                       {cls, nm, rect->left, rect->top, rect->right, rect->bottom, offscreen});
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.error("搜索框诊断：读主窗信息失败 %s", {host::exception_value()});
        }

        // 2. One walk in the order of the lookup's scans, so a position here is a scan's cost.
        long total = 0;
        std::vector<Text> edits;
        std::optional<long> hit_at;
        bool has_search_btn = false;
        Walk walk(main, DIAG_CAP);
        while (auto n = walk.next()) {
            ++total;
            try {
                const Text ctype = props::control_type(*n);
                if (ctype == u"ButtonControl") {
                    const Text trimmed = host::str_strip(props::name(*n));
                    if (trimmed == u"搜索" || host::str_lower(trimmed) == u"search") has_search_btn = true;
                }
                if (ctype != u"EditControl") continue;
                const Text nm = props::name(*n);
                const Text cls = props::class_name(*n);
                if (edits.size() < MAX_EDITS) edits.push_back(host::str_repr(host::str_head(nm, 16)) + u"/" + cls);
                if (!hit_at && (props::contains(nm, u"搜索") || props::contains(host::str_lower(nm), u"search")))
                    hit_at = total;
            } catch (...) {
                host::rethrow_if_interrupt();   // this element only; it stays counted
            }
        }

        // 3. Summary.
        host::Value::List listed;
        for (const auto& e : edits) listed.emplace_back(e);
        const std::string note = total >= DIAG_CAP ? "（已触顶 " + std::to_string(DIAG_CAP) + "）" : std::string();
        log_.error("搜索框诊断：主窗子树扫了 %s 个节点%s，Edit 控件 %s 个：%s",
                   {total, note, static_cast<long>(edits.size()),
                    edits.empty() ? host::Value("一个都没有") : host::Value(listed)});

        // 4. Verdict.
        if (has_search_btn) {
            log_.error(
                "搜索框诊断：树里存在 Name='搜索' 的按钮 —— 搜索框处于【折叠】状态（窗口太窄时微信会把输入框收成图标）。说明展开那一步没成功，而不是控件找不到。");
        } else if (edits.empty()) {
            log_.error(
                "搜索框诊断：整棵树里没有任何 Edit 控件 —— 微信的 UIA 树没建起来。检查是否开了讲述人（Win+Ctrl+Enter）并在开启后重新登录微信。");
        } else if (hit_at) {
            log_.error("搜索框诊断：搜索框其实存在，位于 BFS 第 %s 个节点；而正常查找的上限是 %s —— %s",
                       {*hit_at, LOOKUP_CAP,
                        *hit_at > LOOKUP_CAP ? "额度不够，扩大 max_nodes 即可解决"
                                             : "额度是够的，问题在别处（可能是查找那一刻控件还没渲染出来）"});
        } else {
            log_.error(
                "搜索框诊断：有 Edit 控件但没有一个名字含『搜索/search』，对照上面这份清单确认微信这一版把它改成了什么名字。");
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("搜索框诊断本身出错：%s", {host::exception_value()});
    }
}

}  // namespace pellix::core::resolver
