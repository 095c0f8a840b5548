// Enter into a chat input and the check that the box empties: what the text and the file send
// count as "left". A box that keeps its content after an attempt gets one more Enter; an unreadable
// box counts as emptied (an edit box that cannot be read never fails a send).
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/module_attr.h"
#include "host/pystr.h"
#include "host/settings.h"

namespace pellix::core::driver {

namespace {
constexpr double kVerifyPoll = 0.01;
}  // namespace

WeChatDriver::EnterOutcome WeChatDriver::enter_until_box_empty(const Element& input, const EnterLines& lines,
                                                               const host::Value& chat_name, double t_start,
                                                               Handle* foreground) {
    try {
        // Enter only into the main window: another window may have come to the front meanwhile.
        if (!keys_reach_main(true, foreground)) return EnterOutcome::RefusedBeforeEnter;
        typepost::send_enter();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception(lines.raised, {host::exception_value()});
        return EnterOutcome::Raised;
    }

    // read from the module at the moment of use: a value set on it takes effect
    const long long tries = host::py_int(host::module_attribute(MODULE_NAME, "SEND_VERIFY_TRIES", SEND_VERIFY_TRIES));
    const double interval =
        host::py_float(host::module_attribute(MODULE_NAME, "SEND_VERIFY_INTERVAL", SEND_VERIFY_INTERVAL));
    std::optional<Text> last;
    for (long long attempt = 1; attempt <= tries; ++attempt) {
        const double deadline = now() + interval;
        for (;;) {
            last = read_edit_text(input);
            if (!last || host::str_strip(*last).empty()) {
                t_mark(u"回车确认");
                return EnterOutcome::Sent;
            }
            if (now() >= deadline) break;
            pause(kVerifyPoll);
        }
        if (attempt < tries) {
            log_.warning(lines.still_there, {attempt, chat_name});
            bool refused = false;
            try {
                typepost::focus_control(input);
                refused = !keys_reach_main(true, foreground);
                if (!refused) typepost::send_enter();
            } catch (...) {
                host::rethrow_if_interrupt();
                log_.debug("补按回车异常: %r", {host::exception_value()});
            }
            if (refused) return EnterOutcome::RefusedAfterEnter;
        }
    }
    log_.error(lines.never_left, {tries, chat_name, text_head_value(last), now() - t_start});
    return EnterOutcome::NeverLeft;
}

}  // namespace pellix::core::driver
