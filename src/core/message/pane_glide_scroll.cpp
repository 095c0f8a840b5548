// Scrolling an item's top edge into view and the list back to its bottom, steered by the position
// measured after every batch: the client accelerates notches that come in a row, so the pixels per
// notch are only a first guess that each batch re-measures.
#include <algorithm>
#include <cmath>

#include "core/message/pane_glide.h"
#include "host/errors.h"
#include "host/log.h"

namespace pellix::core::pane_glide {

namespace {

const host::Logger kLog(MODULE_NAME);

constexpr int MAX_ROUNDS = 20;
constexpr double MIN_EST = 8.0;
constexpr double MIN_PX_PER_NOTCH = 8.0;
constexpr double MAX_PX_PER_NOTCH = 400.0;
constexpr std::int64_t STILL_PX = 2;          // a movement this small is no movement
constexpr std::int64_t BOTTOM_TOLERANCE = 3;  // px below the viewport that still count as the bottom
constexpr int CORRECTIVE_BATCHES = 3;
constexpr std::int64_t CORRECTIVE_NOTCHES = 8;

}  // namespace

std::int64_t MessageViewport::scroll_item_top_into_view(std::int64_t top_margin, const Constants& k) {
    const auto vp = viewport();
    auto top = item_top();
    if (!vp || !top) return 0;
    const std::int64_t margin = std::max<std::int64_t>(top_margin, 0);
    const std::int64_t target_top = vp->top + margin;
    const std::int64_t lower_limit = vp->bottom - margin;
    if (target_top <= *top && *top <= lower_limit) return 0;

    std::int64_t no_move = 0, net_up = 0, total_sent = 0;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        int direction;
        std::int64_t need;
        if (*top < target_top) {
            direction = 1;
            need = target_top - *top;
        } else if (*top > lower_limit) {
            // up to the upper end of the band, not only to its lower end
            direction = -1;
            need = *top - target_top;
        } else {
            break;
        }
        if (total_sent >= k.max_notches_total) {
            kLog.warning("头像滚入可视区：累计滚动已达上限 %d 格仍未到位（top=%d, 需求=%dpx），放弃",
                         {k.max_notches_total, *top, need});
            break;
        }
        const double est = std::max(px_per_notch, MIN_EST);
        const double notches = static_cast<double>(need) / est;
        std::int64_t n = direction > 0 ? static_cast<std::int64_t>(std::ceil(notches))
                                       : std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(notches)), 1);
        n = std::min({n, k.max_notches_per_batch, k.max_notches_total - total_sent});
        n = std::max<std::int64_t>(n, 1);
        wheel(direction * n, k);
        settle(n, k);
        total_sent += n;
        net_up += direction * n;

        const auto new_top = item_top();
        if (!new_top) break;   // the item vanished or lost its rectangle
        const std::int64_t moved = (*new_top - *top) * direction;
        kLog.debug("头像滚入可视区：round=%d dir=%+d n=%d top %d->%d moved=%d target=[%d,%d] px/格=%.0f",
                   {round, direction, n, *top, *new_top, moved, target_top, lower_limit, est});
        if (moved > STILL_PX) {
            no_move = 0;
            px_per_notch = std::clamp(static_cast<double>(moved) / static_cast<double>(n), MIN_PX_PER_NOTCH,
                                      MAX_PX_PER_NOTCH);
        } else if (++no_move >= k.max_no_move_rounds) {
            kLog.debug("头像滚入可视区：连续 %d 批无位移，停止（top=%d）", {no_move, *new_top});
            break;
        }
        top = new_top;
    }
    const std::int64_t up = std::max<std::int64_t>(net_up, 0);
    scrolled_up += up;
    return up;
}

void MessageViewport::scroll_back_to_bottom(const Constants& k) {
    if (scrolled_up <= 0) return;
    std::int64_t down = scrolled_up + k.bottom_extra_notches;
    // A batch of at least one notch, so that a changed constant cannot make this loop endless.
    const std::int64_t batch = std::max<std::int64_t>(2 * k.max_notches_per_batch, 1);
    while (down > 0) {
        const std::int64_t n = std::min(down, batch);
        wheel(-n, k);
        settle(n, k);
        down -= n;
    }
    for (int i = 0; i < CORRECTIVE_BATCHES; ++i) {
        if (at_bottom()) break;
        wheel(-CORRECTIVE_NOTCHES, k);
        settle(CORRECTIVE_NOTCHES, k);
    }
    scrolled_up = 0;
}

bool MessageViewport::at_bottom() const {
    const auto vp = viewport();
    if (!vp || !list) return true;
    std::vector<Element> children;
    try {
        children = platform::backend().uia().children(*list);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
    if (children.empty()) return true;
    const auto last = safe_rect(children.back());
    if (!last) return true;
    return last->bottom <= std::int64_t{vp->bottom} + BOTTOM_TOLERANCE;
}

void avatar_enter(MessageViewport& vp, const std::function<std::int64_t()>& offset_y,
                  const std::function<Constants()>& constants) {
    try {
        const std::int64_t offset = offset_y();
        const Constants k = constants();
        const std::int64_t margin = std::max(k.top_safe_margin, offset + k.top_safe_margin);
        const auto top_before = vp.item_top();
        const std::int64_t n = vp.scroll_item_top_into_view(margin, k);
        if (n != 0) {
            const auto now = vp.viewport();
            kLog.info("长消息头像在可视区外（item.top=%s, 可视区top=%s），已上滚 %d 格（≈%.0fpx/格）取昵称",
                      {top_before ? host::Value(*top_before) : host::Value(),
                       now ? host::Value(now->top) : host::Value(), n, vp.px_per_notch});
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        kLog.warning("头像滚入可视区失败（继续按原坐标尝试）：%s", {host::exception_value()});
    }
}

void avatar_exit(MessageViewport& vp, const std::function<Constants()>& k) {
    try {
        if (vp.scrolled_up > 0) vp.scroll_back_to_bottom(k());
    } catch (...) {
        host::rethrow_if_interrupt();
        kLog.warning("取昵称后滚回底部失败：%s", {host::exception_value()});
    }
}

}  // namespace pellix::core::pane_glide
