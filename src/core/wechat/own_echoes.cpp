// The caller's own items into a chat (a send by the main window, a forward) are registered with
// the chat's listeners as their own echoes before they are made, settled once the action returned
// (kept when the item may be in the chat, withdrawn otherwise), and moved to the chat the action
// actually entered. The listeners of a chat are found by the search's rule (trimmed, ignoring
// case), as the client finds the chat. A listener being added to the chat gets the sends made
// since its opening began, which its chat's other readers could not hand it.
#include <algorithm>
#include <utility>

#include "core/inbox_watch/inbox_watch.h"
#include "core/input/typepost.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/pystr.h"
#include "host/threads.h"

namespace pellix::core::wechat {

std::shared_ptr<Facade::Adding> Facade::begin_adding(const host::Object& chat) {
    auto adding = std::make_shared<Adding>();
    adding->key = search_key(chat.as_text().value_or(Text()));
    std::lock_guard<std::mutex> lk(mu_);
    adding_.push_back(adding);
    return adding;
}

void Facade::end_adding(const std::shared_ptr<Adding>& adding) {
    std::lock_guard<std::mutex> lk(mu_);
    adding_.erase(std::remove(adding_.begin(), adding_.end(), adding), adding_.end());
}

void Facade::pass_sends_while_adding(Adding& adding, const host::Object& listener) {
    std::vector<std::pair<Text, Text>> sends;
    {
        std::lock_guard<std::mutex> lk(adding.mu);
        sends.swap(adding.sends);
    }
    for (const auto& [mode, content] : sends) {
        try {
            const host::Object ids = host::call_method(listener, "_expect_own_send", {mode, content}, {{"beside", false}});
            host::call_method(listener, "_own_send_done", {ids.value(), true});
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("[listen] 把刚发的消息交给新监听失败：%s", {host::exception_value()});
        }
    }
}

Facade::OwnEchoes Facade::expect_own_echoes(const host::Object& chat, const char* mode, const host::Object& content,
                                            const OwnEchoes* told, bool own_listeners_only) const {
    OwnEchoes echoes;
    echoes.own_listeners_only = own_listeners_only;
    echoes.mode_name = mode;
    echoes.mode = Text(mode, mode + std::char_traits<char>::length(mode));
    echoes.content = content.as_text().value_or(Text());
    const host::Object getattr = host::import_attr("builtins", "getattr");
    std::vector<std::pair<Text, host::Object>> listeners = listeners_of(chat);
    // A listener a running watcher (or while none runs, its memory) has handed the chat to may
    // not be stored yet (it is starting), or be another facade's: the process's memory is one.
    const host::Object watcher = own_listeners_only ? host::Object() : watcher_or_memory();
    if (!watcher.is_none()) {
        try {
            const host::Object reader_of = host::call(getattr, {watcher.value(), "reader_of", nullptr});
            const host::Object reader = reader_of.is_none() ? host::Object() : host::call(reader_of, {chat.value()});
            if (!reader.is_none() && std::none_of(listeners.begin(), listeners.end(), [&](const auto& l) {
                    return l.second.is(reader);
                })) {
                const Text title = host::call(getattr, {reader.value(), "title", ""}).as_text().value_or(Text());
                listeners.emplace_back(host::str_strip(title), reader);
            }
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    for (const auto& [title, listener] : listeners) {
        if (told && std::any_of(told->marks.begin(), told->marks.end(),
                                [&](const OwnEchoes::Mark& m) { return m.listener.is(listener); }))
            continue;
        try {
            // One that has ended reads no more: its stored entry is no reader of the chat.
            if (host::call(getattr, {listener.value(), "_reading_ended", false}).truthy()) continue;
            const host::Object expect = host::call(getattr, {listener.value(), "_expect_own_send", nullptr});
            if (expect.is_none()) continue;   // a listener of another make
            // Each listener of the chat is told here: not through the one it reads beside.
            echoes.marks.push_back(OwnEchoes::Mark{listener, title, host::call(expect, {mode, content.value()}, {{"beside", false}})});
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("[send] 登记监听器的回显失败：%s", {host::exception_value()});
        }
    }
    const Text key = search_key(chat.as_text().value_or(Text()));
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& adding : adding_)
        if (adding->key == key) echoes.adding.push_back(adding);
    return echoes;
}

void Facade::tell_listeners_added_since(OwnEchoes& echoes, const host::Object& chat) const {
    OwnEchoes late =
        expect_own_echoes(chat, echoes.mode_name, host::Object::text(echoes.content), &echoes, echoes.own_listeners_only);
    late.keep_only(chat.as_text().value_or(Text()));
    for (auto& mark : late.marks) echoes.marks.push_back(std::move(mark));
    if (echoes.adding.empty()) echoes.adding = std::move(late.adding);
}

void Facade::OwnEchoes::keep_only(const Text& chat) {
    const Text entered = host::str_strip(chat);
    std::vector<Mark> others;
    for (auto it = marks.begin(); it != marks.end();) {
        if (it->title == entered) {
            ++it;
        } else {
            others.push_back(std::move(*it));
            it = marks.erase(it);
        }
    }
    adding.erase(std::remove_if(adding.begin(), adding.end(), [&](const auto& a) { return a->key != search_key(entered); }),
                 adding.end());
    OwnEchoes withdrawn;
    withdrawn.marks = std::move(others);
    withdrawn.done(false);
}

void Facade::OwnEchoes::done(bool reached) {
    for (const Mark& mark : marks) {
        try {
            host::call_method(mark.listener, "_own_send_done", {mark.ids.value(), reached});
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("[send] 登记监听器的回显失败：%s", {host::exception_value()});
        }
    }
    marks.clear();
    if (reached)
        for (const auto& a : adding) {
            std::lock_guard<std::mutex> lk(a->mu);
            a->sends.emplace_back(mode, content);
        }
    adding.clear();
}

void Facade::read_own_items() {
    std::call_once(reads_own_items_, [this] {
        own_items::add_readers(weak_from_this());
        reading_->reads_own_items(this);
    });
}

std::function<void(bool)> Facade::expect(const Text& chat, const own_items::Items& items) {
    struct Expected {
        const char* mode;
        Text content;
    };
    std::vector<Expected> expected;
    // A forwarded item's copy says what the item says (voice, links and the like are never an echo).
    for (const auto& item : items.forwarded) {
        const inbox_watch::Reading r = inbox_watch::read_item(item);
        if (r.type == bubble_text::MessageType::TEXT) expected.push_back({"text", r.text});
        else if (r.type == bubble_text::MessageType::IMAGE) expected.push_back({"image", Text()});
        else if (r.type == bubble_text::MessageType::FILE) expected.push_back({"file", r.file_name.value_or(Text())});
    }
    for (const Text& text : items.texts) expected.push_back({"text", text});
    if (expected.empty()) return nullptr;
    const host::Object target = host::Object::text(chat);
    auto echoes = std::make_shared<std::vector<OwnEchoes>>();
    // Every facade that listens hears of the road: each tells its own listeners.
    for (const Expected& e : expected)
        echoes->push_back(expect_own_echoes(target, e.mode, host::Object::text(e.content), nullptr, true));
    const std::weak_ptr<Facade> self = weak_from_this();
    return [self, echoes, target](bool reached) {
        for (OwnEchoes& e : *echoes) {
            const Text mode = e.mode, content = e.content;
            const auto facade = self.lock();
            if (reached && facade) facade->tell_listeners_added_since(e, target);
            e.done(reached);
            if (!reached || !facade || !facade->reading_->tells_own_items(facade.get())) continue;
            // For the chat's next reader, should none of its listeners meet the item: told once, by
            // the first facade of the process that hears of such roads.
            const bool file = mode == u"file";
            facade->notify_watcher_after_send(target, host::Object::text(mode),
                                              file ? host::Object() : host::Object::text(content),
                                              file ? host::Object::text(typepost::path_base_name(content)) : host::Object());
        }
    };
}

}  // namespace pellix::core::wechat
