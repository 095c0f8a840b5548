// Enter into an input box and the check that what was written left it: what the text and the file
// send, and the replies into a pop-out, count as "left". The look that finds exactly the text is
// the last thing before each Enter. After Enter the box is the library's only while every look has
// shown exactly the text: one more Enter goes only then. Anything else the box showed is
// someone's typing, and the text has left once a look shows it gone (the box empty, holding other
// content, or holding what followed the text with the text no longer before it). A read that fails
// says nothing: a box gone counts as sent, one still there is read again, and never read is no sent
// message unless the chat's list shows it. Each Enter goes only into the window typed into, and
// there only into the box: another window may have come to the front meanwhile, or another control
// taken the focus.
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "core/message/convo_seek.h"
#include "host/errors.h"
#include "host/module_attr.h"
#include "host/pystr.h"
#include "host/settings.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

using typepost::BoxHolds;

constexpr double kVerifyPoll = 0.01;
constexpr double kReadAgain = 0.02;   // before a read that failed is made once more

// Whether the box's element is still there; a test that fails otherwise says it is.
bool box_still_there(const Element& input) {
    try {
        return platform::helpers::exists(input, 0.0, 0.0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
}

bool starts_with(const Text& t, const Text& head) { return t.compare(0, head.size(), head) == 0; }

// What the looks at a box after Enter have shown, against the text written.
class LeaveWatch {
public:
    enum class State { Left, Still, NotOurs, Unreadable };

    LeaveWatch(const Element& input, const Text& written) : input_(input), written_(written),
                                                             mine_(typepost::as_shown(written)) {}

    // One look; Left once the text is seen gone.
    State look() {
        last_ = typepost::box_value(input_);
        const BoxHolds holds = typepost::box_holds(last_, written_);
        if (holds == BoxHolds::Unreadable) return box_still_there(input_) ? State::Unreadable : State::Left;
        const Text shown = typepost::as_shown(*last_);
        // What followed the text seen before, now without the text before it: the client took it.
        if (after_mine_ && !after_mine_->empty() && starts_with(shown, *after_mine_) && !starts_with(shown, before_))
            return State::Left;
        switch (holds) {
        case BoxHolds::Exactly:
            return ours_ ? State::Still : State::NotOurs;
        case BoxHolds::TextAndMore:
            ours_ = false;
            if (starts_with(shown, mine_)) {
                before_ = shown;
                after_mine_ = host::str_strip(shown.substr(mine_.size()));
            }
            return State::NotOurs;
        case BoxHolds::Empty:
        case BoxHolds::Other:
        case BoxHolds::Unreadable:
            break;
        }
        return State::Left;
    }

    // Looks until the text has left the box or `until` has passed; the last state seen.
    State watch(double until) {
        for (;;) {
            const State state = look();
            if (state == State::Left || now() >= until) return state;
            WeChatDriver::pause(kVerifyPoll);
        }
    }

    // Every look since Enter showed exactly the text (a failed read shows nothing).
    bool ours() const { return ours_; }
    const std::optional<Text>& last() const { return last_; }

private:
    const Element& input_;
    const Text& written_;
    const Text mine_;
    bool ours_ = true;
    std::optional<Text> last_;
    Text before_;                       // the last look that showed the text with more after it
    std::optional<Text> after_mine_;    // what followed the text there, as shown
};

// The verdict once the box has not shown the text gone: the chat's list, where it tells.
bool list_shows_it(LeaveWitness* witness) {
    if (!witness) return false;
    return witness->in_list().value_or(false);
}

void log_not_left(LeaveWatch::State state, long long presses, const std::optional<Text>& last,
                  const host::Logger& log, const EnterLines& lines, const host::Value& chat_name, double t_start) {
    if (state == LeaveWatch::State::Unreadable)
        log.error(lines.unreadable, {chat_name, now() - t_start});
    else
        log.error(lines.never_left, {presses, chat_name, text_head_value(last), now() - t_start});
}

// A look that showed the text gone: sent, unless the window shows another chat than the one
// written into now (its box tells nothing of the text).
bool left_here(LeaveWitness* witness, const host::Logger& log, const EnterLines& lines, const host::Value& chat_name,
               double t_start) {
    if (!witness || witness->same_chat()) return true;
    log.error(lines.other_chat, {chat_name, now() - t_start});
    return false;
}

enum class Pressed { Yes, Refused, NotAlone };

// The keys' test, then the look that must find the text alone in the box, then Enter: nothing
// between the look and the key. `first`: the first Enter of the send, whose look's outcome is logged
// (later ones are judged by the watch).
Pressed press_if_alone(const Element& input, const Text& written, Handle window, bool first, LeaveWitness* witness,
                       const host::Logger& log, const EnterLines& lines, const host::Value& chat_name, double t_start,
                       KeysRefused* refused) {
    if (!keys_reach_box(window, input, true, refused)) return Pressed::Refused;
    if (first && witness) witness->before_enter();
    const std::optional<Text> box = typepost::box_value_twice(input);
    switch (typepost::box_holds(box, written)) {
    case BoxHolds::Exactly:
        break;
    case BoxHolds::Unreadable:
        if (first) log.error(lines.unread_before, {chat_name, now() - t_start});
        return Pressed::NotAlone;
    case BoxHolds::TextAndMore:
        if (first) log.error(lines.beside_before, {text_head_value(box), chat_name, now() - t_start});
        return Pressed::NotAlone;
    case BoxHolds::Empty:
    case BoxHolds::Other:
        if (first) log.error(lines.gone_before, {text_head_value(box), chat_name, now() - t_start});
        return Pressed::NotAlone;
    }
    // an Enter cut short after its press went in may have sent: the box tells
    typepost::press_enter();
    return Pressed::Yes;
}

}  // namespace

EnterOutcome enter_until_box_empty(const Element& input, const Text& written, Handle window, const host::Logger& log,
                                   const EnterLines& lines, const host::Value& chat_name, double t_start,
                                   KeysRefused* refused, LeaveWitness* witness) {
    try {
        switch (press_if_alone(input, written, window, true, witness, log, lines, chat_name, t_start, refused)) {
        case Pressed::Yes:
            break;
        case Pressed::Refused:
            return EnterOutcome::RefusedBeforeEnter;
        case Pressed::NotAlone:
            return EnterOutcome::NotAlone;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log.exception(lines.raised, {host::exception_value()});
        return EnterOutcome::Raised;
    }

    // read from the module at the moment of use: a value set on it takes effect
    const long long tries = host::py_int(host::module_attribute(MODULE_NAME, "SEND_VERIFY_TRIES", SEND_VERIFY_TRIES));
    const double interval =
        host::py_float(host::module_attribute(MODULE_NAME, "SEND_VERIFY_INTERVAL", SEND_VERIFY_INTERVAL));
    LeaveWatch watch(input, written);
    LeaveWatch::State state = LeaveWatch::State::Still;
    long long presses = 1;
    bool beside_told = false;
    for (long long attempt = 1; attempt <= tries; ++attempt) {
        state = watch.watch(now() + interval);
        if (state == LeaveWatch::State::Left) {
            return left_here(witness, log, lines, chat_name, t_start) ? EnterOutcome::Sent : EnterOutcome::NeverLeft;
        }
        if (attempt >= tries) break;
        if (!watch.ours()) {
            // no Enter for what is not the text alone, then or since
            if (!beside_told) {
                beside_told = true;
                log.warning(lines.beside, {chat_name, text_head_value(watch.last())});
            }
            continue;
        }
        if (state != LeaveWatch::State::Still) continue;
        // The text may have left with someone typing the same words right after: the list tells.
        if (list_shows_it(witness)) return EnterOutcome::Sent;
        if (witness && !witness->same_chat()) {
            log.error(lines.other_chat, {chat_name, now() - t_start});
            return EnterOutcome::NeverLeft;
        }
        log.warning(lines.still_there, {attempt, chat_name});
        Pressed again = Pressed::NotAlone;
        try {
            typepost::focus_control(input);
            again = press_if_alone(input, written, window, false, witness, log, lines, chat_name, t_start, refused);
        } catch (...) {
            host::rethrow_if_interrupt();
            log.debug("补按回车异常: %r", {host::exception_value()});
        }
        if (again == Pressed::Refused) return EnterOutcome::RefusedAfterEnter;
        if (again == Pressed::Yes) ++presses;
    }
    if (list_shows_it(witness)) return EnterOutcome::Sent;
    log_not_left(state, presses, watch.last(), log, lines, chat_name, t_start);
    return EnterOutcome::NeverLeft;
}

bool text_left_within(const Element& input, const Text& written, double wait, const host::Logger& log,
                      const EnterLines& lines, const host::Value& chat_name, double t_start, LeaveWitness* witness) {
    LeaveWatch watch(input, written);
    const LeaveWatch::State state = watch.watch(now() + wait);
    if (state == LeaveWatch::State::Left) return left_here(witness, log, lines, chat_name, t_start);
    if (list_shows_it(witness)) return true;
    log_not_left(state, 1, watch.last(), log, lines, chat_name, t_start);
    return false;
}

// ---------------------------------------------------------------- the chat's list as witness

namespace {

class ListWitness : public LeaveWitness {
public:
    ListWitness(const Element& win, const Text& written, const std::optional<Text>& attachment)
        : win_(win), written_(written), attachment_(attachment) {}

    void before_enter() override { mark_ = convo_seek::mark_list(win_); }

    std::optional<bool> in_list() override {
        if (!mark_) return std::nullopt;
        return convo_seek::sent_item_after(*mark_, written_, attachment_);
    }

private:
    Element win_;
    Text written_;
    std::optional<Text> attachment_;
    std::optional<convo_seek::ListMark> mark_;
};

}  // namespace

std::unique_ptr<LeaveWitness> list_witness(const Element& win, const Text& written,
                                           const std::optional<Text>& attachment) {
    return std::make_unique<ListWitness>(win, written, attachment);
}

namespace {

class MainChatWitness : public LeaveWitness {
public:
    explicit MainChatWitness(const WeChatDriver& driver) : driver_(driver), entered_(driver.entered_title()) {}

    bool same_chat() override {
        if (!entered_) return true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (const auto shown = driver_.current_chat_title()) return *shown == *entered_;
            if (attempt == 0) WeChatDriver::pause(kReadAgain);
        }
        return true;
    }

private:
    const WeChatDriver& driver_;
    std::optional<Text> entered_;
};

}  // namespace

std::unique_ptr<LeaveWitness> WeChatDriver::main_chat_witness() const {
    return std::make_unique<MainChatWitness>(*this);
}

EnterOutcome WeChatDriver::enter_until_box_empty(const Element& input, const Text& written, const EnterLines& lines,
                                                 const host::Value& chat_name, double t_start, KeysRefused* refused,
                                                 LeaveWitness* witness) {
    const EnterOutcome out =
        driver::enter_until_box_empty(input, written, hwnd(), log_, lines, chat_name, t_start, refused, witness);
    if (out == EnterOutcome::Sent) t_mark(u"回车确认");
    return out;
}

}  // namespace pellix::core::driver
