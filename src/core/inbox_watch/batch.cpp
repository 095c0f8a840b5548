#include "core/inbox_watch/batch.h"

#include <algorithm>

#include "host/errors.h"
#include "host/gil.h"
#include "host/pycall.h"
#include "host/settings.h"
#include "host/threads.h"

namespace pellix::core::inbox_watch {

namespace {

// (value or "").strip() with the host's strip.
host::Object stripped(const host::Object& value) {
    if (!value.truthy()) return host::Object::text(u"");
    return host::call_method(value, "strip", {});
}

// poll_sec when it is given and greater than 0, else `fallback`.
host::Object positive_or(const host::Object& poll_sec, const host::Object& fallback) {
    if (poll_sec.is_none()) return fallback;
    const bool positive = host::call(host::import_attr("operator", "gt"), {poll_sec.value(), 0}).truthy();
    return positive ? poll_sec : fallback;
}

bool same(const host::Object& a, const host::Object& b) { return !a.is_none() && a.is(b); }

}  // namespace

MultiChatManager::MultiChatManager(const host::Object& on_message, const host::Object& driver,
                                   const host::Object& need_nickname, const host::Object& poll_sec,
                                   const host::Object& auto_save_image, const host::Object& auto_save_file,
                                   const host::Object& save_base_dir)
    : need_nickname_default_(need_nickname.truthy()),
      poll_sec_default_(positive_or(poll_sec, host::Object::number(constant_real("POLL_SEC", POLL_SEC)))),
      driver_(driver),
      auto_save_image_default_(auto_save_image.truthy()),
      auto_save_file_default_(auto_save_file.truthy()),
      save_base_dir_default_(save_base_dir),
      user_cb_(on_message) {
    if (!user_cb_.is_none()) {
        user_cb_param_count_ = host::parameter_count(user_cb_).value_or(2);
        user_cb_takes_reply_ = callback_arguments(user_cb_) == 3;
    }
}

void MultiChatManager::visit_held(const std::function<void(const host::Object&)>& visit) const {
    for (const host::Object* o : {&poll_sec_default_, &driver_, &save_base_dir_default_, &user_cb_, &handler_})
        visit(*o);
    {
        std::lock_guard<std::mutex> lk(maps_mu_);
        for (const auto* map : {&listeners_, &handles_})
            for (const Entry& e : *map) {
                visit(e.title);
                visit(e.value);
            }
    }
    // The queue changes only with the GIL held, which the caller holds: its lock, which a Python
    // thread may hold, is not waited for here.
    for (const Queued& q : queue_) {
        visit(q.handle);
        for (const host::Object& m : q.messages) visit(m);
    }
}

void MultiChatManager::clear_held() {
    // The callback and the queue stay: a listener thread may still be handing a message over.
    host::Object handler, driver;   // dropped after the mutex
    std::vector<Entry> listeners, handles;
    std::lock_guard<std::mutex> lk(maps_mu_);
    std::swap(listeners, listeners_);
    std::swap(handles, handles_);
    std::swap(handler, handler_);
    std::swap(driver, driver_);
}

std::optional<MultiChatManager::Entry> MultiChatManager::find(const std::vector<Entry>& map, const Text& key) const {
    std::lock_guard<std::mutex> lk(maps_mu_);
    for (const Entry& e : map)
        if (e.key == key) return e;
    return std::nullopt;
}

std::vector<std::pair<host::Object, host::Object>> MultiChatManager::pairs(const std::vector<Entry>& map) {
    std::vector<std::pair<host::Object, host::Object>> out;
    for (const Entry& e : map) out.emplace_back(e.title, e.value);
    return out;
}

void MultiChatManager::add_listens(const host::Object& titles, const Settings& s) {
    if (!titles.truthy()) return;
    const bool nick = s.need_nickname.is_none() ? need_nickname_default_ : s.need_nickname.truthy();
    const host::Object poll = positive_or(s.poll_sec, poll_sec_default_);
    const bool save_image = s.auto_save_image.is_none() ? auto_save_image_default_ : s.auto_save_image.truthy();
    const bool save_file = s.auto_save_file.is_none() ? auto_save_file_default_ : s.auto_save_file.truthy();
    const host::Object base_dir = s.save_base_dir.is_none() ? save_base_dir_default_ : s.save_base_dir;
    std::lock_guard<std::mutex> one_step(life_mu_);

    for (const host::Object& element : host::call(host::import_attr("builtins", "list"), {titles.value()}).elements()) {
        const host::Object title = stripped(element);
        const Text key = title.as_text().value_or(Text());
        if (key.empty() || find(listeners_, key)) continue;
        const host::Object handle = host::call(host::import_attr(MODULE_NAME, "ChatWnd"), {title.value()});
        host::Object replaced;   // a handle left without a listener; dropped outside the mutex
        {
            host::GilHold gil;
            std::lock_guard<std::mutex> lk(maps_mu_);
            auto it = std::find_if(handles_.begin(), handles_.end(), [&](const Entry& e) { return e.key == key; });
            if (it != handles_.end()) {
                replaced = std::move(it->value);
                it->value = handle;
            } else {
                handles_.push_back(Entry{key, title, handle});
            }
        }
        const host::Object listener =
            host::call(host::import_attr(MODULE_NAME, "ChatWindowListener"), {title.value(), handler_.value()},
                       {{"driver", driver_.value()},
                        {"need_nickname", nick},
                        {"poll_sec", poll.value()},
                        {"auto_save_image", save_image},
                        {"auto_save_file", save_file},
                        {"save_base_dir", base_dir.value()},
                        {"file_ready_tries", s.file_ready_tries.value()},
                        {"file_ready_interval", s.file_ready_interval.value()}});
        host::GilHold gil;
        std::lock_guard<std::mutex> lk(maps_mu_);
        listeners_.push_back(Entry{key, title, listener});
    }
}

void MultiChatManager::on_message_from_listener(const host::Object& group, const host::Object& msg,
                                                const host::Object& reply_callable) {
    const auto handle = find(handles_, stripped(group).as_text().value_or(Text()));
    if (!handle) return;
    if (!reply_callable.is_none()) host::call_method(handle->value, "_update_reply_fn", {reply_callable.value()});
    {
        PlainLockGuard held(lock_);
        host::GilHold gil;   // taken after the queue's lock, which no holder of the GIL waits for
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return same(q.handle, handle->value); });
        if (it != queue_.end())
            it->messages.push_back(msg);
        else
            queue_.push_back(Queued{handle->value, {msg}});
    }
    if (user_cb_.is_none()) return;
    try {
        if (user_cb_takes_reply_ && !reply_callable.is_none())
            host::call(user_cb_, {group.value(), msg.value(), reply_callable.value()});
        else
            host::call(user_cb_, {group.value(), msg.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("[%s] 用户 on_message 回调异常：%s", {group.value(), host::exception_value()});
    }
}

void MultiChatManager::start_all(const host::Object& keeper) {
    std::lock_guard<std::mutex> one_step(life_mu_);
    for (const auto& [title, listener] : listeners()) {
        if (host::call_method(listener, "is_alive", {}).truthy()) continue;
        // One that has run cannot run again (its window gone, or stopped): the others still start.
        if (host::has_started(listener)) {
            logger().warning("[%s] 批量监听已结束，不再启动", {title.value()});
            continue;
        }
        host::call_method(listener, "_keep_while_running", {keeper.value()});
        try {
            host::call_method(listener, "start", {});
        } catch (...) {
            // a refused start keeps nothing
            host::call_method(listener, "_keep_while_running", {host::Value()});
            throw;
        }
    }
}

void MultiChatManager::stop_all(const host::Value& join, const host::Value& timeout) {
    std::vector<std::pair<host::Object, host::Object>> all;
    {
        std::lock_guard<std::mutex> one_step(life_mu_);
        all = listeners();
        for (const auto& [title, listener] : all) host::call_method(listener, "stop", {});
    }
    // From inside a callback of the library nothing is waited for: the listener waited for may be
    // waiting for this one.
    if (!host::py_truthy(join) || host::inside_callback()) return;
    // Not the calling thread: a callback of another make that stops them all on a listener's
    // thread ends that listener once it returns.
    for (const auto& [title, listener] : all)
        if (!host::is_calling_thread(listener) && host::call_method(listener, "is_alive", {}).truthy())
            host::call_method(listener, "join", {timeout});
}

std::vector<std::pair<host::Object, bool>> MultiChatManager::alive() {
    std::vector<std::pair<host::Object, bool>> out;
    for (const auto& [title, listener] : listeners())
        out.emplace_back(title, host::call_method(listener, "is_alive", {}).truthy());
    return out;
}

std::vector<std::pair<host::Object, std::vector<host::Object>>> MultiChatManager::get_listen_messages(bool clear) {
    std::vector<Queued> taken;
    {
        PlainLockGuard held(lock_);
        host::GilHold gil;
        if (clear)
            std::swap(taken, queue_);
        else
            taken = queue_;
    }
    std::vector<std::pair<host::Object, std::vector<host::Object>>> out;
    for (Queued& q : taken) out.emplace_back(std::move(q.handle), std::move(q.messages));
    return out;
}

std::vector<std::pair<host::Object, std::vector<host::Object>>> MultiChatManager::msg_queue() {
    return get_listen_messages(false);
}

host::Object MultiChatManager::get_chat_wnd(const host::Object& title) const {
    const auto e = find(handles_, stripped(title).as_text().value_or(Text()));
    return e ? e->value : host::Object();
}

std::vector<std::pair<host::Object, host::Object>> MultiChatManager::listeners() const {
    std::lock_guard<std::mutex> lk(maps_mu_);
    return pairs(listeners_);
}

std::vector<std::pair<host::Object, host::Object>> MultiChatManager::chat_wnd_by_title() const {
    std::lock_guard<std::mutex> lk(maps_mu_);
    return pairs(handles_);
}

}  // namespace pellix::core::inbox_watch
