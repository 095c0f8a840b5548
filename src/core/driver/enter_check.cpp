// Enter into an input box and the check that the box empties: what the text and the file send,
// and the replies into a pop-out, count as "left". A box that keeps its content after an attempt
// gets one more Enter; an unreadable box counts as emptied (an edit box that cannot be read never
// fails a send). Each Enter goes only into the window typed into, and there only into the box:
// another window may have come to the front meanwhile, or another control taken the focus.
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

EnterOutcome enter_until_box_empty(const Element& input, Handle window, const host::Logger& log,
                                   const EnterLines& lines, const host::Value& chat_name, double t_start,
                                   KeysRefused* refused) {
    try {
        if (!keys_reach_box(window, input, true, refused)) return EnterOutcome::RefusedBeforeEnter;
        // an Enter cut short after its press went in may have sent: the box tells
        typepost::press_enter();
    } catch (...) {
        host::rethrow_if_interrupt();
        log.exception(lines.raised, {host::exception_value()});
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
            if (!last || host::str_strip(*last).empty()) return EnterOutcome::Sent;
            if (now() >= deadline) break;
            WeChatDriver::pause(kVerifyPoll);
        }
        if (attempt < tries) {
            log.warning(lines.still_there, {attempt, chat_name});
            bool keys_refused = false;
            try {
                typepost::focus_control(input);
                keys_refused = !keys_reach_box(window, input, true, refused);
                if (!keys_refused) typepost::press_enter();
            } catch (...) {
                host::rethrow_if_interrupt();
                log.debug("补按回车异常: %r", {host::exception_value()});
            }
            if (keys_refused) return EnterOutcome::RefusedAfterEnter;
        }
    }
    log.error(lines.never_left, {tries, chat_name, text_head_value(last), now() - t_start});
    return EnterOutcome::NeverLeft;
}

EnterOutcome WeChatDriver::enter_until_box_empty(const Element& input, const EnterLines& lines,
                                                 const host::Value& chat_name, double t_start, KeysRefused* refused) {
    const EnterOutcome out = driver::enter_until_box_empty(input, hwnd(), log_, lines, chat_name, t_start, refused);
    if (out == EnterOutcome::Sent) t_mark(u"回车确认");
    return out;
}

}  // namespace pellix::core::driver
