// Enter into an input box and the check that what was written left it: what the text and the file
// send, and the replies into a pop-out, count as "left". A box that still holds exactly the text
// after an attempt gets one more Enter; one that holds it beside other content gets none (that is
// someone's typing, and an Enter would send it too). A read that fails says nothing: a box gone
// counts as sent, one still there is read again, and never read is no sent message. Each Enter goes
// only into the window typed into, and there only into the box: another window may have come to the
// front meanwhile, or another control taken the focus.
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/module_attr.h"
#include "host/pystr.h"
#include "host/settings.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

constexpr double kVerifyPoll = 0.01;

// Whether the box's element is still there; a test that fails otherwise says it is.
bool box_still_there(const Element& input) {
    try {
        return platform::helpers::exists(input, 0.0, 0.0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
}

// Reads the box until the text has left it or `until` has passed; the last state read.
AfterEnter watch_leave(const Element& input, const Text& written, double until, std::optional<Text>* last) {
    for (;;) {
        const AfterEnter state = after_enter_read(input, written, last);
        if (state == AfterEnter::Left || now() >= until) return state;
        WeChatDriver::pause(kVerifyPoll);
    }
}

void log_not_left(AfterEnter state, long long presses, const std::optional<Text>& last, const host::Logger& log,
                  const EnterLines& lines, const host::Value& chat_name, double t_start) {
    if (state == AfterEnter::Unreadable)
        log.error(lines.unreadable, {chat_name, now() - t_start});
    else
        log.error(lines.never_left, {presses, chat_name, text_head_value(last), now() - t_start});
}

}  // namespace

AfterEnter after_enter_read(const Element& input, const Text& written, std::optional<Text>* read) {
    const std::optional<Text> box = read_edit_text(input);
    if (read) *read = box;
    switch (typepost::box_holds(box, written)) {
    case typepost::BoxHolds::Unreadable:
        return box_still_there(input) ? AfterEnter::Unreadable : AfterEnter::Left;
    case typepost::BoxHolds::Exactly:
        return AfterEnter::Still;
    case typepost::BoxHolds::TextAndMore:
        return AfterEnter::Beside;
    case typepost::BoxHolds::Empty:
    case typepost::BoxHolds::Other:
        break;
    }
    return AfterEnter::Left;
}

EnterOutcome enter_until_box_empty(const Element& input, const Text& written, Handle window, const host::Logger& log,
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
    AfterEnter state = AfterEnter::Still;
    long long presses = 1;
    bool beside_told = false;
    for (long long attempt = 1; attempt <= tries; ++attempt) {
        state = watch_leave(input, written, now() + interval, &last);
        if (state == AfterEnter::Left) return EnterOutcome::Sent;
        if (attempt >= tries) break;
        if (state == AfterEnter::Beside && !beside_told) {
            beside_told = true;
            log.warning(lines.beside, {chat_name, text_head_value(last)});
        }
        if (state != AfterEnter::Still) continue;   // no Enter for what is not the text alone
        log.warning(lines.still_there, {attempt, chat_name});
        bool keys_refused = false;
        try {
            typepost::focus_control(input);
            keys_refused = !keys_reach_box(window, input, true, refused);
            if (!keys_refused) {
                typepost::press_enter();
                ++presses;
            }
        } catch (...) {
            host::rethrow_if_interrupt();
            log.debug("补按回车异常: %r", {host::exception_value()});
        }
        if (keys_refused) return EnterOutcome::RefusedAfterEnter;
    }
    log_not_left(state, presses, last, log, lines, chat_name, t_start);
    return EnterOutcome::NeverLeft;
}

bool text_left_within(const Element& input, const Text& written, double wait, const host::Logger& log,
                      const EnterLines& lines, const host::Value& chat_name, double t_start) {
    std::optional<Text> last;
    const AfterEnter state = watch_leave(input, written, now() + wait, &last);
    if (state == AfterEnter::Left) return true;
    log_not_left(state, 1, last, log, lines, chat_name, t_start);
    return false;
}

EnterOutcome WeChatDriver::enter_until_box_empty(const Element& input, const Text& written, const EnterLines& lines,
                                                 const host::Value& chat_name, double t_start, KeysRefused* refused) {
    const EnterOutcome out =
        driver::enter_until_box_empty(input, written, hwnd(), log_, lines, chat_name, t_start, refused);
    if (out == EnterOutcome::Sent) t_mark(u"回车确认");
    return out;
}

}  // namespace pellix::core::driver
