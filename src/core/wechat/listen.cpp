// Single listeners (add_listen_chat), batch listening through the one batch manager (add_listens,
// start_listen, polling), stop_listen and shutdown. Listener threads are the host's threads: the
// facade starts, stops and joins them through their own operations. Replacing a title's listener
// and storing the new one is one step under the facade's listen lock, so that concurrent calls
// never leave a listener running unstored; waits for listener threads happen outside it. A
// listener stays known until its thread has ended: replaced ones, and stopped ones that outlived
// stop_listen's wait, are stopped and waited for again by the next stop_listen. No stop waits for
// the thread that calls it, and a stop from inside a callback of the library (a listener's, the
// watcher's) waits for no thread at all: it asks them to stop, and they end on their own.
#include <algorithm>
#include <utility>

#include "core/input/send_gate.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/gil.h"
#include "host/pycall.h"
#include "host/pystr.h"
#include "host/settings.h"
#include "host/sleep.h"
#include "host/threads.h"

namespace pellix::core::wechat {

namespace {

// (title or "").strip(): an absent title is the empty text.
host::Object stripped(const host::Object& title) {
    if (title.is_none()) return host::Object::text(u"");
    return host::call_method(title, "strip", {});
}

Text key_of(const host::Object& title) { return title.as_text().value_or(Text()); }

}  // namespace

// The listener being added is no longer kept apart once add_listen_chat returns (stored, or not).
struct Facade::EndAdding {
    Facade& facade;
    const std::shared_ptr<Adding>& adding;
    ~EndAdding() { facade.end_adding(adding); }
};
struct Facade::Starting {
    Facade& facade;
    const host::Object& listener;
    ~Starting() { facade.remove_starting(listener); }
};

bool Facade::watcher_hands_sends(const host::Object& chat) const {
    const host::Object watcher = watcher_or_memory();   // while none runs, the memory hands them
    if (watcher.is_none()) return false;
    try {
        const host::Object getattr = host::import_attr("builtins", "getattr");
        const host::Object reader_of = host::call(getattr, {watcher.value(), "reader_of", nullptr});
        if (reader_of.is_none()) return false;   // a watcher of another make
        const host::Object reader = host::call(reader_of, {chat.value()});
        // It reads the chat itself, or takes it back from a listener that has ended or never ran
        // before it hands it on.
        return reader.is_none() || host::call(getattr, {reader.value(), "_reading_ended", true}).truthy() ||
               !host::has_started(reader);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

host::Object Facade::single_listener(const Text& title) const {
    std::lock_guard<std::mutex> lk(mu_);
    for (const SingleEntry& e : single_)
        if (e.key == title) return e.listener;
    return host::Object();
}

host::Object Facade::take_single_listener(const Text& title) {
    SingleEntry removed;   // dropped after the mutex is released
    {
        host::GilHold gil;   // held references change with the GIL only (see visit_held)
        std::lock_guard<std::mutex> lk(mu_);
        auto it = std::find_if(single_.begin(), single_.end(), [&](const SingleEntry& e) { return e.key == title; });
        if (it == single_.end()) return host::Object();
        removed = std::move(*it);
        single_.erase(it);
    }
    return removed.listener;
}

void Facade::store_single_listener(const host::Object& title, const host::Object& listener) {
    SingleEntry entry = single_entry(title, listener);
    host::GilHold gil;   // held references change with the GIL only (see visit_held)
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find_if(single_.begin(), single_.end(), [&](const SingleEntry& e) { return e.key == entry.key; });
    if (it != single_.end())
        std::swap(it->listener, entry.listener);   // a replaced listener keeps its title's place
    else
        single_.push_back(std::move(entry));
}

bool Facade::add_listen_chat(const host::Object& self, const host::Object& title, const host::Object& on_new,
                             const ListenOptions& opts) {
    // Wrong input was refused before this (refuse_wrong_input): the title is a str, the callback fits.
    const host::Object name = stripped(title);
    read_own_items();   // a forward into the chat is its listeners' own too
    // From its opening on, the caller's sends into the chat are kept for the listener to be.
    const std::shared_ptr<Adding> adding = begin_adding(name);
    const EndAdding end_adding{*this, adding};
    std::vector<platform::Handle> before = windows_now();
    if (!host::call_method(self, "open_or_focus_child_window", {name.value()}).truthy()) {
        // A chat the client does not list was said in the driver's one line (a driver of another
        // make may not say).
        const host::Object not_listed =
            host::call(host::import_attr("builtins", "getattr"), {driver().value(), "_chat_not_listed", false});
        if (!not_listed.truthy()) logger().error("[add_listen_chat] 无法打开/激活窗口：%r", {name.value()});
        return false;
    }
    // A listener binds only the chat's own window; the opening also confirms one whose name only
    // contains the title, which may be another chat's. The chat's own window may still come.
    if (!wait_own_child_window(name)) {
        logger().error("[add_listen_chat] 会话 %r 自己的子窗口没有出现（名字只包含它的是别的会话），不监听", {name.value()});
        pop_outs_not_taken({PopOutAsked{name, std::move(before)}});
        return false;
    }
    const Text key = key_of(name);
    std::lock_guard<std::mutex> one_step(listen_mu_);
    const host::Object old = single_listener(key);
    const bool running = !old.is_none() && host::call_method(old, "is_alive", {}).truthy();
    host::Object listener;
    try {
        listener = host::call(bound_name("ChatWindowListener"), {name.value()},
                              {{"on_message", on_new.value()},
                               {"driver", driver().value()},
                               {"need_nickname", opts.need_nickname.value()},
                               {"poll_sec", opts.poll_sec.value()},
                               {"auto_save_image", opts.auto_save_image.value()},
                               {"auto_save_file", opts.auto_save_file.value()},
                               {"file_ready_tries", opts.file_ready_tries.value()},
                               {"file_ready_interval", opts.file_ready_interval.value()}});
    } catch (...) {
        if (running) host::call_method(old, "stop", {});   // asked to stop all the same
        throw;
    }
    // A batch listener of the chat that runs reads it beside this one: it starts after what that
    // one has read, and both deliver what comes.
    read_beside(listener, batch_listener(name));
    // The chat is the new listener's from here (the old one's, if it runs, until it is stopped
    // below; its successor then goes on from its state instead). Under the screen, so that no
    // send falls in between: it gets the sends made since the opening (a watcher that read the
    // chat hands it those), and the sends after find it among the chat's listeners.
    with_send_gate([&] {
        const bool handed_sends = watcher_hands_sends(name);
        hand_chat_to_listener(name, listener);
        if (!running && !handed_sends) pass_sends_while_adding(*adding, listener);
        add_starting(single_entry(name, listener));
    });
    const Starting starting{*this, listener};
    if (running) {
        // The new listener goes on from where the running one stops, and replies made through the
        // running one's reply function go to it. It is linked before the stop, so that no such
        // reply finds its listener stopped with no successor.
        if (host::call(host::import_attr("builtins", "hasattr"), {listener.value(), "_follow"}).truthy())
            host::call_method(listener, "_follow", {old.value()});
        host::call_method(old, "stop", {});
    }
    host::call_method(listener, "start", {});   // returns once the listener has its starting point
    store_single_listener(name, listener);
    if (running) {
        std::vector<SingleEntry> retired;
        for (SingleEntry& e : retired_listeners())
            if (host::call_method(e.listener, "is_alive", {}).truthy()) retired.push_back(std::move(e));
        retired.push_back(single_entry(name, old));
        set_retired_listeners(std::move(retired));
    }
    return true;
}

void Facade::add_listens(const host::Object& titles, const ListenOptions& opts) {
    // Wrong input was refused before this (refuse_wrong_input): one title, or a collection of them.
    const std::vector<host::Object> raw =
        titles.is_str() ? std::vector<host::Object>{titles}
                        : host::call(host::import_attr("builtins", "list"), {titles.value()}).elements();
    if (raw.empty()) return;   // an iterator that held none
    read_own_items();   // a forward into a chat is its listeners' own too

    const host::Object drv = driver();
    std::vector<host::Value> opened;
    std::vector<host::Object> opened_names;
    std::vector<PopOutAsked> not_taken;   // looked for once every chat was opened
    // From their openings on, the caller's sends into the chats are kept for their listeners to be.
    std::vector<std::shared_ptr<Adding>> adding;
    struct EndAll {
        Facade& facade;
        std::vector<std::shared_ptr<Adding>>& adding;
        ~EndAll() {
            for (const auto& a : adding) facade.end_adding(a);
        }
    } end_all{*this, adding};
    for (const host::Object& entry : raw) {
        if (!entry.is_none() && !entry.is_str()) {
            logger().warning("[add_listens] 参数 titles 里有不是 str 的会话标题，跳过：%r", {entry.value()});
            continue;
        }
        const host::Object name = stripped(entry);
        if (!name.truthy()) {
            logger().warning("[add_listens] 参数 titles 里有空的会话标题，跳过：%r", {entry.value()});
            continue;
        }
        adding.push_back(begin_adding(name));
        bool ok = false;
        try {
            // Opening goes through the main window (name pasted, Enter, a double click) and takes
            // the screen: in turn with the sends and the watcher's visits, one chat at a time. It
            // clears the chat's badge: a running watcher reads its unread messages first.
            ok = open_popout_gated(drv, name, {{"fuzzy", false}}, not_taken);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().error("[add_listens] 打开会话窗口 %r 失败: %s", {name.value(), host::exception_value()});
        }
        if (ok) {
            opened.push_back(name.value());
            opened_names.push_back(name);
        }
        else
            logger().warning("[add_listens] 跳过未能成功打开的会话：%r", {name.value()});
    }
    if (opened.empty()) {
        logger().warning("[add_listens] 没有任何会话成功打开，未添加监听。");
        pop_outs_not_taken(std::move(not_taken));
        return;
    }
    host::Object manager = multi_manager();
    if (manager.is_none()) {
        manager = host::call(bound_name("MultiChatManager"), {host::Value(host::Value::List{})},
                             {{"on_message", nullptr},
                              {"driver", drv.value()},
                              {"need_nickname", opts.need_nickname.value()},
                              {"poll_sec", opts.poll_sec.value()},
                              {"auto_save_image", opts.auto_save_image.value()},
                              {"auto_save_file", opts.auto_save_file.value()}});
        set_multi_manager(manager);
    }
    const host::Object getattr = host::import_attr("builtins", "getattr");
    // Under the screen, so that no send falls in between: each chat opened is its batch listener's
    // from here, whose start is fixed here: after the last message its reader (the watcher, or
    // while none runs the memory of the last one) read of it, or the chat as it is now (what
    // arrives before start_listen is the listener's to deliver once it starts); a new listener gets
    // the sends made since the chat's opening (a watcher that read the chat hands it those), and
    // later sends find it.
    with_send_gate([&] {
        const host::Object held = host::call(getattr, {manager.value(), "_listeners", nullptr});
        const host::Object before = held.is_dict() ? host::call(host::import_attr("builtins", "dict"), {held.value()})
                                                   : host::Object();
        host::call_method(manager, "add_listens", {host::Value(std::move(opened))},
                          {{"need_nickname", opts.need_nickname.value()},
                           {"poll_sec", opts.poll_sec.value()},
                           {"auto_save_image", opts.auto_save_image.value()},
                           {"auto_save_file", opts.auto_save_file.value()},
                           {"file_ready_tries", opts.file_ready_tries.value()},
                           {"file_ready_interval", opts.file_ready_interval.value()}});
        const host::Object batch = host::call(getattr, {manager.value(), "_listeners", nullptr});
        if (!batch.is_dict()) return;   // a manager of another make
        for (const host::Object& title : opened_names) {
            const host::Object listener = batch.get(title);
            if (listener.is_none()) continue;
            const bool is_new = before.is_none() || before.get(title).is_none();
            if (is_new) read_beside(listener, single_listener(key_of(title)));
            const bool handed_sends = watcher_hands_sends(title);
            hand_chat_to_listener(title, listener);
            if (!is_new) continue;
            fix_start(listener);
            if (handed_sends) continue;
            const Text key = search_key(key_of(title));
            const auto a = std::find_if(adding.begin(), adding.end(), [&](const auto& x) { return x->key == key; });
            if (a != adding.end()) pass_sends_while_adding(**a, listener);   // a title given twice: once
        }
    });
    pop_outs_not_taken(std::move(not_taken));
}

void Facade::start_listen() {
    for (const auto& [title, listener] : single_listeners()) {
        if (host::call_method(listener, "is_alive", {}).truthy()) continue;
        // One that has run cannot run again (its window gone, or stopped): the others still start.
        if (host::has_started(listener)) {
            logger().warning("[start_listen] 会话 %r 的监听已结束，不再启动（可再次 add_listen_chat）", {title.value()});
            continue;
        }
        host::call_method(listener, "start", {});
        host::interruptible_sleep(START_PAUSE_SEC);
    }
    const host::Object manager = multi_manager();
    const host::Object batch = manager.is_none() ? host::Object()
                                                 : host::call(host::import_attr("builtins", "getattr"),
                                                              {manager.value(), "_listeners", nullptr});
    if (manager.is_none() || (batch.is_dict() && batch.items().empty())) {
        // What it starts are add_listens' chats; a caller who added none would wait for nothing.
        logger().warning("[start_listen] 没有用 add_listens 添加的会话，没有批量监听可启动"
                         "（add_listen_chat 的监听在添加时就已启动）");
        return;
    }
    // A batch listener's start was fixed at its add_listens; its chat's reader hands it the chat
    // again, for the place it read since (the watcher, once a listener beside it ended), which
    // counts where it goes further.
    if (batch.is_dict())
        for (const auto& [title, listener] : batch.items())
            if (!host::has_started(listener)) hand_chat_to_listener(title, listener);
    host::call_method(manager, "start_all", {});
}

void Facade::stop_listen(const host::Object& title, const host::Value& join, const host::Value& timeout) {
    // From inside a callback of the library the stop only asks: the thread it would wait for may
    // be waiting for this one (its own callback stopping, or joining, the caller's).
    const bool in_callback = host::inside_callback();
    const bool wait = host::py_truthy(join) && !in_callback;
    // Only an absent title or the empty text means every listener.
    const host::Object arguments = host::Object::dict(
        {{host::Object::text(u"title"), title}, {host::Object::text(u"timeout"), host::object_of(timeout)}});
    if (refuse_wrong_input(u"stop_listen", arguments)) return;
    const bool no_title = title.is_none() || title.as_text() == Text();
    // The stored listeners and the known ones that have not ended (replaced, or outliving an
    // earlier wait) are asked to stop under the lock (so none started meanwhile escapes), and
    // waited for after it.
    std::vector<SingleEntry> stopped, known;
    host::Object unknown;   // a title no single listener of the facade's has
    {
        std::lock_guard<std::mutex> one_step(listen_mu_);
        if (!no_title) {
            const host::Object t = stripped(title);
            const Text key = key_of(t);
            for (const SingleEntry& e : retired_listeners())
                if (e.key == key) known.push_back(e);
            const host::Object listener = take_single_listener(key);
            if (!listener.is_none()) stopped.push_back(single_entry(t, listener));
            if (stopped.empty() && known.empty()) unknown = t;
        } else {
            for (const auto& [t, listener] : single_listeners()) stopped.push_back(single_entry(t, listener));
            known = retired_listeners();
        }
        for (const SingleEntry& e : stopped) host::call_method(e.listener, "stop", {});
        for (const SingleEntry& e : known) host::call_method(e.listener, "stop", {});
    }
    if (!unknown.is_none()) {
        logger().warning("[stop_listen] 参数 title=%r：没有这个会话的 add_listen_chat 监听，未停止任何监听"
                         "（批量监听由不带标题的 stop_listen() 停止）",
                         {unknown.value()});
        return;
    }
    if (wait) {
        // Never the calling thread (a stop from a callback of another make, on a thread of the
        // library): its listener ends once the callback returns.
        for (const std::vector<SingleEntry>* list : {&stopped, &known})
            for (const SingleEntry& e : *list)
                if (!host::is_calling_thread(e.listener)) host::call_method(e.listener, "join", {timeout});
    }
    if (!stopped.empty() || !known.empty()) {
        std::lock_guard<std::mutex> one_step(listen_mu_);
        const auto is_one_of = [](const std::vector<SingleEntry>& list, const host::Object& o) {
            return std::any_of(list.begin(), list.end(), [&](const SingleEntry& x) { return x.listener.is(o); });
        };
        // Those whose thread outlived the wait stay known, to be stopped and waited for again.
        auto retired = retired_listeners();
        retired.erase(std::remove_if(retired.begin(), retired.end(),
                                     [&](const SingleEntry& e) { return is_one_of(known, e.listener); }),
                      retired.end());
        for (const std::vector<SingleEntry>* list : {&known, &stopped})
            for (const SingleEntry& e : *list)
                if (host::call_method(e.listener, "is_alive", {}).truthy()) retired.push_back(e);
        set_retired_listeners(std::move(retired));
        if (no_title) {
            auto kept = single_listeners();
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const auto& entry) { return is_one_of(stopped, entry.second); }),
                       kept.end());
            set_single_listeners(std::move(kept));
        }
    }
    if (no_title) {
        const host::Object manager = multi_manager();
        if (!manager.is_none())
            host::call_method(manager, "stop_all", {}, {{"join", wait ? join : host::Value(false)}, {"timeout", timeout}});
    }
    if (in_callback) return;
    // A reply that tested its listener before the stop holds the screen until it is typed: once
    // the screen is free, no listener stopped here types any more.
    InterruptibleLockGuard screen(send_gate::SEND_GATE());
}

host::Object Facade::get_listen_messages(const host::Object& clear) {
    const host::Object manager = multi_manager();
    if (manager.is_none()) return host::Object::dict({});
    return host::call_method(manager, "get_listen_messages", {}, {{"clear", clear.value()}});
}

host::Object Facade::get_listen_message(const host::Object& self, const host::Object& clear) {
    std::vector<std::pair<host::Object, host::Object>> by_title;
    const host::Object queued = host::call_method(self, "get_listen_messages", {}, {{"clear", clear.value()}});
    for (auto& [handle, messages] : queued.items()) {
        host::Object title = host::call(host::import_attr("builtins", "getattr"), {handle.value(), "title"});
        by_title.emplace_back(std::move(title), std::move(messages));
    }
    return host::Object::dict(by_title);
}

std::vector<std::pair<host::Object, host::Object>> Facade::all_listeners() const {
    std::vector<std::pair<host::Object, host::Object>> all = single_listeners();
    // A manager of another make may not show its listeners.
    const host::Object manager = multi_manager();
    if (!manager.is_none()) {
        const host::Object batch = host::call(host::import_attr("builtins", "getattr"), {manager.value(), "_listeners", nullptr});
        if (batch.is_dict())
            for (auto& [title, listener] : batch.items()) all.emplace_back(title, listener);
    }
    return all;
}

Text Facade::search_key(const Text& name) { return host::str_lower(host::str_strip(name)); }

host::Object Facade::batch_listener(const host::Object& title) const {
    const host::Object manager = multi_manager();
    if (manager.is_none()) return host::Object();
    const host::Object batch = host::call(host::import_attr("builtins", "getattr"), {manager.value(), "_listeners", nullptr});
    return batch.is_dict() ? batch.get(title) : host::Object();
}

void Facade::fix_start(const host::Object& listener) {
    try {
        const host::Object fix = host::call(host::import_attr("builtins", "getattr"), {listener.value(), "_fix_start", nullptr});
        if (!fix.is_none()) host::call(fix, {});   // a listener of another make: it starts as it starts
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[add_listens] 确定批量监听的起点失败：%s", {host::exception_value()});
    }
}

void Facade::read_beside(const host::Object& listener, const host::Object& other) {
    if (listener.is_none() || other.is_none()) return;
    try {
        const host::Object link = host::call(host::import_attr("builtins", "getattr"), {listener.value(), "_read_beside", nullptr});
        if (!link.is_none()) host::call(link, {other.value()});   // a listener of another make: nothing
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[listen] 关联同一会话的两个监听失败：%s", {host::exception_value()});
    }
}

std::vector<std::pair<Text, host::Object>> Facade::listeners_of(const host::Object& chat) const {
    std::vector<std::pair<Text, host::Object>> out;
    if (!chat.is_str()) return out;
    const Text key = search_key(chat.as_text().value_or(Text()));
    std::vector<std::pair<host::Object, host::Object>> all = all_listeners();
    {
        std::lock_guard<std::mutex> lk(mu_);
        for (const SingleEntry& e : starting_) all.emplace_back(e.title, e.listener);
    }
    for (const auto& [title, listener] : all) {
        const Text t = host::str_strip(key_of(title));
        if (search_key(t) != key) continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.second.is(listener); }))
            out.emplace_back(t, listener);
    }
    return out;
}

std::vector<host::Object> Facade::own_threads() const {
    std::vector<host::Object> threads;
    for (const auto& [title, listener] : all_listeners()) threads.push_back(listener);
    for (const SingleEntry& e : retired_listeners()) threads.push_back(e.listener);
    const host::Object getattr = host::import_attr("builtins", "getattr");
    // A watcher of another make may not show its thread.
    const host::Object watcher = newmsg_watcher();
    if (!watcher.is_none()) threads.push_back(host::call(getattr, {watcher.value(), "_thread", nullptr}));
    return threads;
}

void Facade::shutdown(const host::Object& self) {
    // Held while they run, so that the wait below never waits for a thread given one's id since.
    const host::ThreadsGone threads(own_threads());
    host::call_method(self, "stop_listen", {});
    host::call_method(self, "stop_new_message_listen", {});   // no thread of the facade's is left running
    // Nor in the system: each thread joined above runs on for a moment after its join returned.
    // (From inside a callback nothing was waited for: the threads end on their own.)
    if (!host::inside_callback()) threads.wait(THREADS_GONE_SEC);
    const host::Object drv = driver();
    if (drv.is_none()) return;
    try {
        host::call_method(drv, "shutdown", {});
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace pellix::core::wechat
