// Delivery of one new item: system items and the caller's own messages skipped, the sender
// resolved one probe at a time, the message record built and bound to its item actions, the
// automatic save of an image or file, and the caller's callback. The item is committed as
// delivered right before its callback begins (not once a stop was asked); while the callback runs
// the listener rests, and a successor may take over what it has handled.
//
// The probe and the save bring the pop-out to the front and click in it, so they hold SEND_GATE
// for their screen work, taken before any other lock (then the clipboard lock, then the
// listener's own). What needs no screen, such as waiting for a file to arrive or for it to be
// downloaded between two tries of its menu, runs outside every lock, and so does the callback,
// which may reply or send. Once a stop was asked the listener does no more screen, clipboard or
// disk work for an item it will not deliver: its waits for the screen give way to the stop, and
// a save tests it after the file's transfer wait and before each round of its menu.
#include <functional>
#include <optional>
#include <utility>

#include "core/message/bubble_text.h"
#include "core/input/copytray.h"
#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/popout_kit/popout_kit.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/settings.h"
#include "host/sleep.h"
#include "host/threads.h"
#include "platform/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::inbox_watch {

namespace {

constexpr const char* MESSAGE_MODULE = "pellix.infra.uia.message";
constexpr const char* CHORES_MODULE = "pellix.infra.uia.item_chores";

}  // namespace

bool Listener::deliver(const Element& item, const Reading& r, const std::optional<std::string>& key,
                       const char* tag, PassState& pass, const host::Object& reply_fn) {
    const bool after_reply = tag && std::string(tag) == "backfill_after_reply";
    // Items between an echo and the pass's old boundary lie below where the pass moves it.
    const bool advance = !after_reply;
    const Text title = this->title();
    if (r.type == MessageType::SYSTEM && !constant_truth("EMIT_SYSTEM_MESSAGES", EMIT_SYSTEM_MESSAGES)) {
        if (!commit(item, key, r, advance, pass.item_in_place ? Handled::InPlace : Handled::Skipped, pass)) return false;
        pass.note(key, item);
        return true;
    }
    host::Object is_self, sender;
    const bool probed = need_nickname && r.type != MessageType::SYSTEM;
    if (probed) std::tie(is_self, sender) = step_get_nickname(item);
    if (stop_requested()) return false;   // a probe that gave way to the stop found nothing
    // A probe that met its window closed (while it waited for the screen) decided nothing: the item
    // is neither handled nor among what the listener has read, and stays news for whoever reads the
    // chat next. The pass ends as a read of a closed window does.
    if (probed && is_self.is_none() && !deskkit::is_alive(win()))
        throw platform::ElementGone("sender_probe", 0, "聊天子窗口已关闭，发送者未能判定");
    if (host::is_true(is_self)) {
        if (!commit(item, key, r, advance, Handled::Skipped, pass)) return false;
        pass.note(key, item);
        return true;
    }

    const host::Object record = host::call(
        host::import_attr(MESSAGE_MODULE, "ChatMessage"), {},
        {{"group", title},
         {"text", r.text},
         {"ts", host::wall_time()},
         {"mtype", message_type_value(r.type)},
         {"raw_text", r.raw_text},
         {"is_self", is_self.value()},
         {"sender", sender.value()},
         {"internal_tag", tag ? host::Value(tag) : host::Value()},
         {"file_name", optional_text(r.file_name)}});
    host::set_attr(record, "_node", host::element_value(item));
    host::set_attr(record, "_key", optional_key(key));
    host::set_attr(record, "msg_id", optional_key(key));
    const host::Object chores = host::call(host::import_attr(CHORES_MODULE, "DefaultItemChores"),
                                           {driver.value(), title}, {{"base_dir", save_base_dir.value()}});
    host::call_method(record, "bind_actions", {chores.value()});

    const bool wanted = (r.type == MessageType::IMAGE && auto_save_image) || (r.type == MessageType::FILE && auto_save_file);
    if (wanted) {
        try {
            const auto path = step_auto_save(item, r.type);
            if (path && path->truthy()) host::set_attr(record, "file_path", path->value());
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().exception(after_reply ? "[%s] auto_save(backfill_after_reply) 异常：%s" : "[%s] auto_save 异常：%s",
                               {title, host::exception_value()});
        }
    }

    // What the reader that handed the chat over read there reaches the caller first.
    if (!earlier_delivered()) return false;
    // Delivered from here on, also for a successor that takes over while the callback runs.
    if (!commit(item, key, r, advance, Handled::Delivered, pass)) return false;
    pass.note(key, item);
    Resting in_callback(*this);
    const host::CallbackScope callback;   // a stop asked from it waits for no listener
    try {
        if (cb_takes_reply) host::call(on_message, {title, record.value(), reply_fn.value()});
        else host::call(on_message, {title, record.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception(after_reply ? "[%s] on_message(backfill_after_reply) 异常：%s" : "[%s] on_message 异常：%s",
                           {title, host::exception_value()});
    }
    return true;
}

std::pair<host::Object, host::Object> Listener::get_nickname(const std::optional<Element>& item) {
    if (!item) return {};
    const Text title = this->title();
    const ScreenUnlessStopped gate(*this);
    if (!gate || !nick_lock.acquire(true, 2.0)) return {};
    PlainLockGuard held(nick_lock, std::adopt_lock);
    try {
        bring_front_and_stabilize();
        bool offscreen = false;
        try {
            offscreen = platform::backend().uia().is_offscreen(*item).value_or(false);
        } catch (...) {
            host::rethrow_if_interrupt();
            offscreen = true;
        }
        if (offscreen) deskkit::scroll_into_view(*item);
        const auto w = win();
        const host::Object verdict =
            host::call_method(resolver(), "resolve_by_click", {w ? host::element_value(*w) : host::Value(), host::element_value(*item)},
                              {{"close_after", true}, {"chat_title", title}});
        const auto parts = verdict.elements();
        host::check_unpack_count(parts.size(), 2);   // as `is_self, sender = verdict` raises
        return {parts[0], parts[1]};
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[%s] 获取昵称失败: %s", {title, host::exception_value()});
        return {};
    }
}

namespace {

// The screen for each round of a file's guarded copy, nothing during the waits between rounds, and
// the clipboard from its clearing, just before the copy entry is clicked, on to the saved file. A
// round that follows a wait, in which another thread may have taken the screen or closed the
// pop-out, first brings the pop-out back to the front, and is made only while the item is there
// and the listener is not asked to stop.
class SaveRounds : public popout_kit::DownloadGuardSteps {
public:
    SaveRounds(const Listener& listener, std::optional<ScreenUnlessStopped>& screen,
               std::optional<InterruptibleLockGuard>& clipboard, std::function<bool()> back_in_front)
        : listener_(listener), screen_(screen), clipboard_(clipboard), back_in_front_(std::move(back_in_front)) {}

    bool round_begins(long long) override {
        if (listener_.stop_requested()) return false;
        if (screen_) return true;
        screen_.emplace(listener_);
        return *screen_ && back_in_front_();
    }
    void round_ends() override { screen_.reset(); }
    void before_copy() override { take_clipboard(clipboard_); }

    // The clipboard lock taken, the clipboard emptied and given a moment before the copy.
    static void take_clipboard(std::optional<InterruptibleLockGuard>& clipboard) {
        clipboard.emplace(copytray::MEDIA_CLIPBOARD_LOCK());
        copytray::clear_clipboard_silent();
        host::interruptible_sleep(0.03);
    }

private:
    const Listener& listener_;
    std::optional<ScreenUnlessStopped>& screen_;
    std::optional<InterruptibleLockGuard>& clipboard_;
    std::function<bool()> back_in_front_;
};

}  // namespace

ScreenUnlessStopped::ScreenUnlessStopped(const Listener& listener) {
    struct GaveWay {};
    const auto stopped = [&] { return listener.stop_requested() || interpreter_exiting(); };
    if (stopped()) return;
    ReentrantLock& gate = send_gate::SEND_GATE();
    try {
        // Its place in the queue is kept between the slices; the stop ends the wait right there.
        held_ = gate.acquire_in_slices(host::SIGNAL_CHECK_SEC, [&] {
            host::check_signals();
            if (stopped()) throw GaveWay{};
        });
    } catch (const GaveWay&) {
        return;
    }
    if (held_ && stopped()) {
        gate.release();
        held_ = false;
    }
}

ScreenUnlessStopped::~ScreenUnlessStopped() {
    if (held_) send_gate::SEND_GATE().release();
}

std::optional<host::Object> Listener::auto_save_media_if_needed(const std::optional<Element>& item, MessageType mtype) {
    if (!item || !platform::helpers::exists(*item, 0.0, 0.0)) return std::nullopt;
    const Text title = this->title();
    if (mtype == MessageType::FILE) {
        // Waiting for the file reads the item only: no lock is held, so sends and other saves go on.
        // A stop ends the wait.
        const auto [tries, interval] = host::resolve_file_ready(file_ready_tries.value(), file_ready_interval.value());
        const bool done = popout_kit::wait_file_transfer_done(
            item, popout_kit::Arg<long long>(host::py_int(tries), tries),
            popout_kit::Arg<double>(host::py_float(interval), interval),
            [this] { return stop_requested() || interpreter_exiting(); });
        if (stop_requested()) return std::nullopt;   // gave way to the stop: nothing more for the item
        if (!done) {
            logger().warning("[%s] auto_save: 文件仍在传输中，本次跳过保存", {title});
            return std::nullopt;
        }
    }
    // A stop asked during the transfer wait (or while the screen was busy): nothing more for an
    // item that will not be delivered.
    std::optional<ScreenUnlessStopped> screen(std::in_place, *this);
    if (!*screen) return std::nullopt;
    try {
        bring_front_and_stabilize();
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[%s] auto_save: bring_front 失败：%s", {title, host::exception_value()});
        return std::nullopt;
    }
    host::interruptible_sleep(0.2);
    try {
        deskkit::scroll_into_view(*item);
        host::interruptible_sleep(0.12);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("[%s] auto_save: 滚动到可视区失败：%s", {title, host::exception_value()});
    }
    const bool image = mtype == MessageType::IMAGE;
    const char* prefix = image ? "img" : "file";
    const double y = image ? constant_real("IMG_Y_RATIO", IMG_Y_RATIO) : constant_real("FILE_Y_RATIO", FILE_Y_RATIO);
    const long long attempts = constant_int("AUTO_SAVE_MAX_TRY", AUTO_SAVE_MAX_TRY);
    for (long long attempt = 1; attempt <= attempts && !stop_requested(); ++attempt) {
        double x = constant_real("BASE_X_RATIO", BASE_X_RATIO) +
                   static_cast<double>(attempt - 1) * constant_real("STEP_X_RATIO", STEP_X_RATIO);
        if (x > 0.3) x = 0.3;
        const double timeout = constant_real("AUTO_SAVE_COPY_TIMEOUT", AUTO_SAVE_COPY_TIMEOUT);
        // The clipboard is ours from its clearing to the saved file, and no longer.
        std::optional<InterruptibleLockGuard> clipboard;
        bool ok = false;
        if (image) {
            SaveRounds::take_clipboard(clipboard);
            ok = popout_kit::copy_item_via_menu(item, x, y, timeout, 2LL, 0.12);
        } else {
            // A file still downloading makes the copy close its menu and wait between rounds: the
            // screen is held for each round only, the clipboard from just before the copy.
            SaveRounds rounds(*this, screen, clipboard, [&] {
                bring_front_and_stabilize();
                return platform::helpers::exists(*item, 0.0, 0.0);
            });
            ok = popout_kit::copy_file_item_via_menu_with_download_guard(item, x, y, timeout, 5LL, 0.35, rounds);
        }
        if (!ok) continue;
        const host::Object paths = host::call(host::import_attr(CHORES_MODULE, "save_from_clipboard_to_weixin_file"), {},
                                              {{"base_dir", save_base_dir.value()}, {"prefix", prefix}});
        const auto saved = paths.elements();
        if (!saved.empty()) return saved.front();
    }
    return std::nullopt;
}

}  // namespace pellix::core::inbox_watch
