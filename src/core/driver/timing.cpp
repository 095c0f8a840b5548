// Step timing of a text send: marks from the start, one timing line at the end that names the
// chat, the outcome, the total and each step's time.
#include <cstdio>

#include "core/driver/driver.h"

namespace pellix::core::driver {

namespace {

Text seconds_text(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2fs", s);
    return Text(buf, buf + std::char_traits<char>::length(buf));
}
}  // namespace

void WeChatDriver::t_begin() {
    const double t = now();
    std::lock_guard<std::mutex> g(marks_mu_);
    marks_ = std::vector<StepMark>{StepMark{u"开始", t}};
}

void WeChatDriver::t_mark(const Text& step) {
    const double t = now();
    std::lock_guard<std::mutex> g(marks_mu_);
    if (marks_) marks_->push_back(StepMark{step, t});
}

std::optional<std::vector<StepMark>> WeChatDriver::t_marks() const {
    std::lock_guard<std::mutex> g(marks_mu_);
    return marks_;
}

void WeChatDriver::set_t_marks(std::optional<std::vector<StepMark>> marks) {
    std::lock_guard<std::mutex> g(marks_mu_);
    marks_ = std::move(marks);
}

void WeChatDriver::t_report(const host::Value& chat_name, bool ok) {
    std::optional<std::vector<StepMark>> marks;
    {
        std::lock_guard<std::mutex> g(marks_mu_);
        marks.swap(marks_);   // every report ends the marks, also when it writes nothing
    }
    if (!marks || marks->size() < 2) return;
    Text pieces;
    for (std::size_t i = 1; i < marks->size(); ++i) {
        if (i > 1) pieces += u" / ";
        pieces += (*marks)[i].label + u" " + seconds_text((*marks)[i].time - (*marks)[i - 1].time);
    }
    const double total = marks->back().time - marks->front().time;
    const char* level = total >= send_slow_sec() ? "info" : "debug";
    log_.log(level, "[发送耗时] 会话=%r 结果=%s 共 %.2fs：%s",
             {chat_name, Text(ok ? u"成功" : u"失败"), total, pieces});
}

}  // namespace pellix::core::driver
