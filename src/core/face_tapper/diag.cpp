// The menu probe diagnostics, which the system never calls: a real right click on the avatar, then
// the element a little right of and below it and its chain of ancestors, written to the log. The
// menu it opens stays open and the cursor stays on the avatar.
#include <string>

#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;
using platform::backend;

constexpr double BEFORE_PRESS = 0.03;
constexpr double BEFORE_PROBE = 0.08;
constexpr int PROBE_DX = 36;
constexpr int PROBE_DY = 16;
constexpr int CHAIN_LEVELS = 10;

Text decimal(std::int64_t v) {
    const std::string s = std::to_string(v);
    return Text(s.begin(), s.end());
}

// One line of the chain; a property read that raises gives empty texts and zeros for the line.
Text chain_line(const Element& e, int level) {
    auto& uia = backend().uia();
    Text type, cls, name, aid;
    std::int64_t pid = 0;
    platform::Rect rect;
    try {
        type = detail::trimmed(uia.control_type_name(e));
        cls = detail::trimmed(uia.class_name(e));
        name = detail::trimmed(uia.name(e));
        aid = detail::trimmed(uia.automation_id(e));
        pid = uia.process_id(e).value_or(0);
        rect = uia.bounding_rectangle(e).value_or(platform::Rect{});
    } catch (...) {
        host::rethrow_if_interrupt();
        type = cls = name = aid = Text();
        pid = 0;
        rect = platform::Rect{};
    }
    return u"[L" + decimal(level) + u"]  type=" + type + u", class=" + cls + u", name=" + host::str_repr(name) +
           u", auto_id=" + host::str_repr(aid) + u", pid=" + decimal(pid) + u", rect=(" + decimal(rect.left) + u"," +
           decimal(rect.top) + u"," + decimal(rect.right) + u"," + decimal(rect.bottom) + u")";
}

}  // namespace

void FaceTapper::debug_probe_menu_after_right_click(const std::optional<Element>& win,
                                                    const std::optional<Element>& item, const Constants& k) const {
    // errors of the existence tests reach the caller
    if (!detail::exists_now(win)) {
        logger().warning("win 无效");
        return;
    }
    if (!detail::exists_now(item)) {
        logger().warning("item 无效");
        return;
    }
    try {
        const auto r = deskkit::get_rect(*item);
        if (r.width <= 0 || r.height <= 0) {
            logger().warning("item 矩形异常");
            return;
        }
        Point pt;
        try {
            pt = calc_avatar_point(win, item, k);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("计算头像点失败: %s", {host::exception_value()});
            return;
        }
        try {
            // The real cursor clicks whatever lies at the point: only the chat window, in front,
            // and only once the cursor reads there, right before the button goes down.
            deskkit::click_real_at(deskkit::get_hwnd_from_ctrl(*win), pt, [&] {
                platform::helpers::place_cursor(pt);
                detail::pause(BEFORE_PRESS);
                platform::helpers::act_at(pt, platform::helpers::button_records(true));
            });
            logger().debug("已在头像位置真实右键一次");
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("真实右键失败: %s", {host::exception_value()});
            return;
        }
        detail::pause(BEFORE_PROBE);
        const Point probe = detail::offset_point(pt, PROBE_DX, PROBE_DY);
        logger().debug("probe point=(%s,%s), dx=%s, dy=%s", {probe.x, probe.y, PROBE_DX, PROBE_DY});
        std::optional<Element> hit;
        try {
            hit = backend().uia().element_from_point(probe);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("ControlFromPoint 异常: %s", {host::exception_value()});
            return;
        }
        if (!hit) {
            logger().warning("probe point -> <None 控件>");
            return;
        }
        std::vector<Text> chain;
        std::optional<Element> cur = hit;
        for (int level = 0; cur && level < CHAIN_LEVELS; ++level) {
            chain.push_back(chain_line(*cur, level));
            try {
                cur = backend().uia().parent(*cur);
            } catch (...) {
                host::rethrow_if_interrupt();
                break;
            }
        }
        logger().debug("===== HIT CONTROL =====");
        for (const auto& line : chain) logger().debug("%s", {line});
        logger().debug("===== END ANCESTOR CHAIN =====");
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("异常: %s", {host::exception_value()});
    }
}

}  // namespace pellix::core::face_tapper
