// Search-list diagnosis: when the candidate list stays invisible, the log tells whether the name
// never reached the search box or the pop-over lies where the lookup does not search (outside the
// main window's subtree, as a top-level window). Read-only; absorbs every ordinary error.
#include <deque>

#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/exception_text.h"
#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

constexpr std::int64_t kMainBudget = 6000;
constexpr std::int64_t kDesktopBudget = 4000;
constexpr std::size_t kMostHits = 10;
constexpr std::size_t kFailureChars = 120;
constexpr std::size_t kChildrenErrorChars = 60;
constexpr std::size_t kNameChars = 20;

Text prop_text(const platform::Prop<Text>& p) { return p.value_or(Text()); }

// The box's text through its Value pattern, else its Name, else "<读不到>".
Text box_text(const std::optional<Element>& edit) {
    auto& uia = platform::backend().uia();
    try {
        if (!edit) throw std::runtime_error("no search box");
        auto pattern = uia.pattern(*edit, platform::PatternKind::Value);
        if (!pattern) throw std::runtime_error("no Value pattern");
        return uia.value_get(*pattern).value_or(Text());
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        if (!edit) throw std::runtime_error("no search box");
        return prop_text(uia.name(*edit));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return u"<读不到>";
}

// One breadth-first scan from `node_root`: logs what it saw; true when it met the pop-over.
bool scan(const host::Logger& log, const std::optional<Element>& node_root, const Text& where, std::int64_t cap) {
    if (!node_root) {
        log.error("候选诊断：%s 根节点为空，跳过", {where});
        return false;
    }
    auto& uia = platform::backend().uia();
    std::deque<Element> queue{*node_root};
    std::int64_t visited = 0, failures = 0;
    Text first_failure;
    host::Value::List hits;
    bool found = false;
    while (!queue.empty() && visited < cap) {
        const Element e = queue.front();
        queue.pop_front();
        ++visited;
        try {
            const Text cls = prop_text(uia.class_name(e));
            if (cls.find(u"Search") != Text::npos || cls.find(u"Popover") != Text::npos) {
                if (hits.size() < kMostHits) {
                    Text hit = cls;
                    hit += u'/';
                    hit += prop_text(uia.control_type_name(e));
                    hits.push_back(host::Value(std::move(hit)));
                }
                if (cls == SEARCH_POPOVER_CLASS) found = true;
            }
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        try {
            for (const Element& c : uia.children(e)) queue.push_back(c);
        } catch (...) {
            host::rethrow_if_interrupt();
            ++failures;
            if (first_failure.empty()) first_failure = host::str_head(host::exception_repr(), kFailureChars);
        }
    }
    const Text tail = first_failure.empty() ? Text() : u"，首个错误=" + first_failure;
    const host::Value listed = hits.empty() ? host::Value(Text(u"无")) : host::Value(std::move(hits));
    log.error("候选诊断：在%s扫了 %s 个节点（GetChildren 失败 %s 次%s），Search/Popover 相关控件=%s",
              {where, visited, failures, tail, listed});
    if (failures > 0)
        log.error("候选诊断：%s 的遍历有失败 —— 节点数偏少可能是遍历断了，而不是树本身就小。UIA 调用在机器繁忙时会超时。",
                  {where});
    return found;
}

}  // namespace

void WeChatDriver::diagnose_search_list_missing(const std::optional<Element>& edit,
                                                const std::optional<Text>& chat_name) const {
    try {
        const Text text = box_text(edit);
        if (host::str_strip(text) == host::str_strip(chat_name.value_or(Text()))) {
            log_.error("候选诊断：搜索框内容=%r，和目标一致 —— 粘贴是成功的，问题在【找不到候选层】", {text});
        } else {
            log_.error("候选诊断：搜索框内容=%r，与目标 %r 不一致 —— 粘贴很可能没生效（Ctrl+V 走 SendInput 打给前台窗口）",
                       {text, text_value(chat_name)});
        }

        auto& uia = platform::backend().uia();
        std::optional<Element> main;
        try {
            main = root();
            host::Value count;
            try {
                count = static_cast<long long>(uia.children(*main).size());
            } catch (...) {
                host::rethrow_if_interrupt();
                count = u"取不到(" + host::str_head(host::exception_repr(), kChildrenErrorChars) + u")";
            }
            log_.error("候选诊断：主窗 hwnd=0x%08X class=%r name=%r 直接子节点=%s",
                       {static_cast<unsigned long long>(hwnd()), prop_text(uia.class_name(*main)),
                        host::str_head(prop_text(uia.name(*main)), kNameChars), count});
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.error("候选诊断：拿不到主窗控件：%s", {host::exception_value()});
            main.reset();
        }

        if (scan(log_, main, u"主窗子树", kMainBudget)) return;
        if (scan(log_, uia.desktop_root(), u"桌面顶层", kDesktopBudget)) {
            log_.error("候选诊断：mmui::SearchContentPopover 在【桌面顶层】找到了，不在主窗子树下 —— _get_search_list 用 "
                       "win.Control(SearchDepth=6) 永远找不到它，和当初 mmui::XMenu 是同一类问题。");
        } else {
            log_.error("候选诊断：主窗子树和桌面顶层都没有 mmui::SearchContentPopover，候选层确实没弹出来。");
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("候选诊断本身出错：%s", {host::exception_value()});
    }
}

}  // namespace pellix::core::driver
