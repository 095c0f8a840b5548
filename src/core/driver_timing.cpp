// Step timing of a text send: marks from the start, one timing line at the end that names the
// chat, the outcome, the total and each step's time.
#include <charconv>

#include "core/driver.h"

namespace pellix::core::driver {

namespace {

// "%.2fs" as the host writes it: a point for the decimals whatever the process's numeric locale
// (a caller's script may set one that writes a comma), as the total of the same line is written.
Text seconds_text(double s) {
    char buf[400];   // room for any double in fixed notation
    const auto end = std::to_chars(buf, buf + sizeof buf - 1, s, std::chars_format::fixed, 2).ptr;
    *end = 's';
    return Text(buf, end + 1);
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
