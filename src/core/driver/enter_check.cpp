// Enter into an input box and the check that what was written left it: what the text and the file
// send, and the replies into a pop-out, count as "left". The look that finds exactly the text is
// the last thing before each Enter. After Enter the box is the library's only while every look has
// shown exactly the text: one more Enter goes only then. Anything else the box showed is
// someone's typing, and the text has left once a look shows it gone (the box empty, holding other
// content, or holding what followed the text with the text no longer before it). A read that fails
// says nothing: a box gone counts as sent, one still there is read again. Where the box does not
// tell, the chat's list does, by the item this send added; an own item of the same content is no
// sign of a text the box went on showing alone (driver.h). Each Enter goes only into the window
// typed into, and there only into the box: another window may have come to the front meanwhile, or
// another control taken the focus.
#include "core/driver/driver.h"
#include "core/input/own_items.h"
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
        read_ = true;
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
    // Some look since Enter read the box.
    bool read() const { return read_; }
    const std::optional<Text>& last() const { return last_; }

private:
    const Element& input_;
    const Text& written_;
    const Text mine_;
    bool ours_ = true;
    bool read_ = false;
    std::optional<Text> last_;
    Text before_;                       // the last look that showed the text with more after it
    std::optional<Text> after_mine_;    // what followed the text there, as shown
};

void log_not_left(LeaveWatch::State state, long long presses, const std::optional<Text>& last,
                  const host::Logger& log, const EnterLines& lines, const host::Value& chat_name, double t_start) {
    if (state == LeaveWatch::State::Unreadable)
        log.error(lines.unreadable, {chat_name, now() - t_start});
    else
        log.error(lines.never_left, {presses, chat_name, text_head_value(last), now() - t_start});
}

ListShows in_list(LeaveWitness* witness) { return witness ? witness->in_list() : ListShows::Unread; }

// The window shows another chat than the one written into, or one that cannot be told.
void log_not_this_chat(ChatShown shown, const host::Logger& log, const EnterLines& lines,
                       const host::Value& chat_name, double t_start) {
    log.error(shown == ChatShown::Other || !lines.chat_unread ? lines.other_chat : lines.chat_unread,
              {chat_name, now() - t_start});
}

// A look that showed the text gone: sent, unless the window shows another chat than the one
// written into now, or one that cannot be told (its box tells nothing of the text); then the chat's
// list, which shows the chat it was marked in, decides.
bool left_here(LeaveWitness* witness, const host::Logger& log, const EnterLines& lines, const host::Value& chat_name,
               double t_start) {
    if (!witness) return true;
    const ChatShown shown = witness->chat_shown();
    if (shown == ChatShown::Same) return true;
    if (witness->in_list() == ListShows::Shown) return true;
    log_not_this_chat(shown, log, lines, chat_name, t_start);
    return false;
}

// The verdict where no look showed the text gone. The box showed exactly the text at every look
// that read it: it was never seen to leave, and an own item of its content in the list may be the
// user's from elsewhere (a warning says it may have gone). Otherwise (no look read the box, or one
// showed the text with more after it) the item this send added decides.
EnterOutcome judge_not_left(const LeaveWatch& watch, LeaveWatch::State state, long long presses, bool list_showed,
                            LeaveWitness* witness, const host::Logger& log, const EnterLines& lines,
                            const host::Value& chat_name, double t_start) {
    if (watch.read() && watch.ours()) {
        if (list_showed || in_list(witness) == ListShows::Shown) {
            log.warning(lines.may_have_left, {chat_name, now() - t_start});
            return EnterOutcome::NeverLeft;
        }
    } else {
        switch (in_list(witness)) {
        case ListShows::Shown:
            return EnterOutcome::Sent;
        case ListShows::MarkLost:
            log.warning(lines.mark_lost, {chat_name});
            break;
        case ListShows::NotShown:
        case ListShows::Unread:
            break;
        }
    }
    log_not_left(state, presses, watch.last(), log, lines, chat_name, t_start);
    return EnterOutcome::NeverLeft;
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
    if (witness) witness->entered();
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
    bool list_showed = false;   // an own item of the text's content: no further Enter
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
        // The text may have left with someone typing the same words right after: an Enter would
        // send theirs. The list shows an item of that content then (or it is another such item).
        if (list_showed || in_list(witness) == ListShows::Shown) {
            list_showed = true;
            continue;
        }
        if (witness) {
            const ChatShown shown = witness->chat_shown();
            if (shown != ChatShown::Same) {
                log_not_this_chat(shown, log, lines, chat_name, t_start);
                return EnterOutcome::NeverLeft;
            }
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
    return judge_not_left(watch, state, presses, list_showed, witness, log, lines, chat_name, t_start);
}

bool text_left_within(const Element& input, const Text& written, double wait, const host::Logger& log,
                      const EnterLines& lines, const host::Value& chat_name, double t_start, LeaveWitness* witness) {
    if (witness) witness->entered();
    LeaveWatch watch(input, written);
    const LeaveWatch::State state = watch.watch(now() + wait);
    if (state == LeaveWatch::State::Left) return left_here(witness, log, lines, chat_name, t_start);
    return judge_not_left(watch, state, 1, false, witness, log, lines, chat_name, t_start) == EnterOutcome::Sent;
}

// ---------------------------------------------------------------- the chat's list as witness

namespace {

class ListWitness : public LeaveWitness {
public:
    ListWitness(const Element& win, Handle hwnd, const std::optional<Text>& chat, const Text& written,
                const std::optional<Text>& attachment)
        : win_(win), hwnd_(hwnd), chat_(chat.value_or(Text())), written_(written), attachment_(attachment) {}

    // The list marked right before the first Enter, and the send awaited from then: an earlier
    // send's item that shows after the mark is told from this one's by the earlier send's mark.
    void before_enter() override {
        mark_ = convo_seek::mark_list(win_, hwnd_);
        own_items::Awaited send{chat_, hwnd_, convo_seek::sent_item_key(written_, attachment_), mark_.has_value(),
                                mark_ ? mark_->newest : std::nullopt, 0};
        awaited_.emplace(std::move(send));
    }

    void entered() override {
        if (awaited_) awaited_->entered();
    }

    ListShows in_list() override {
        if (!mark_ || !awaited_) return ListShows::Unread;
        if (shown_) return ListShows::Shown;
        const auto earlier = awaited_->earlier();
        std::vector<convo_seek::EarlierSend> marks;
        for (const auto& [id, send] : earlier)
            marks.push_back(convo_seek::EarlierSend{send.marked && send.window == hwnd_, send.mark});
        const convo_seek::SentLook look = convo_seek::look_for_sent_item(*mark_, marks, written_, attachment_);
        std::vector<std::uint64_t> seen;
        for (std::size_t e : look.earlier_found) seen.push_back(earlier[e].first);
        switch (look.seen) {
        case convo_seek::SentSeen::Shown:
            shown_ = true;
            seen.push_back(awaited_->id());
            own_items::AwaitedSend::seen(seen);
            return ListShows::Shown;
        case convo_seek::SentSeen::NotShown:
            own_items::AwaitedSend::seen(seen);
            return ListShows::NotShown;
        case convo_seek::SentSeen::MarkLost:
            return ListShows::MarkLost;
        case convo_seek::SentSeen::Unread:
            break;
        }
        return ListShows::Unread;
    }

private:
    Element win_;
    Handle hwnd_;
    Text chat_;
    Text written_;
    std::optional<Text> attachment_;
    std::optional<convo_seek::ListMark> mark_;
    std::optional<own_items::AwaitedSend> awaited_;
    bool shown_ = false;
};

// The main window's chat input: the chat shown must stay the one entered.
class MainChatWitness : public ListWitness {
public:
    MainChatWitness(const WeChatDriver& driver, const Text& written, const std::optional<Text>& attachment)
        : ListWitness(driver.root(), driver.hwnd(), driver.last_entered_chat(), written, attachment),
          driver_(driver),
          entered_(driver.entered_title()) {}

    ChatShown chat_shown() override {
        if (!entered_) return ChatShown::Same;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (const auto shown = driver_.current_chat_title())
                return *shown == *entered_ ? ChatShown::Same : ChatShown::Other;
            if (attempt == 0) WeChatDriver::pause(kReadAgain);
        }
        return ChatShown::Unread;
    }

private:
    const WeChatDriver& driver_;
    std::optional<Text> entered_;
};

}  // namespace

std::unique_ptr<LeaveWitness> list_witness(const Element& win, Handle hwnd, const std::optional<Text>& chat,
                                           const Text& written, const std::optional<Text>& attachment) {
    return std::make_unique<ListWitness>(win, hwnd, chat, written, attachment);
}

std::unique_ptr<LeaveWitness> WeChatDriver::main_chat_witness(const Text& written,
                                                              const std::optional<Text>& attachment) const {
    return std::make_unique<MainChatWitness>(*this, written, attachment);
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
