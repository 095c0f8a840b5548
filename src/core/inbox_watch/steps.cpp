// The steps of a listener's thread body that a subclass or an instance may replace: called through
// the listener's host object when replaced there, with the arguments the host's code would pass
// (items as Elements, the type as a MessageType member), and their results read as it would read
// them; the listener's own step otherwise.
#include "core/inbox_watch/inbox_watch.h"
#include "host/pycall.h"

namespace pellix::core::inbox_watch {

host::Value message_type_value(MessageType t) {
    for (const auto& info : bubble_text::message_types())
        if (info.type == t)
            return host::call(host::import_attr("pellix.infra.uia.bubble_text", "MessageType"), {info.value}).value();
    return host::Value();
}

void Listener::step_bind_window() {
    if (const host::Object fn = replaced("_bind_window_or_raise"); !fn.is_none()) {
        host::call(fn, {});
        return;
    }
    bind_window_or_raise();
}

host::Object Listener::step_make_reply() {
    if (const host::Object fn = replaced("_make_reply_callable"); !fn.is_none()) return host::call(fn, {});
    return make_reply ? make_reply() : host::Object();
}

bool Listener::step_is_self_echo(Handle hwnd, const Reading& r, std::vector<SentEntry>* taken) {
    if (const host::Object fn = replaced("_is_self_echo"); !fn.is_none())
        return host::call(fn, {},
                          {{"hwnd", static_cast<unsigned long long>(hwnd)},
                           {"mtype", message_type_value(r.type)},
                           {"text", r.text},
                           {"file_name", optional_text(r.file_name)}})
            .truthy();
    return is_self_echo(hwnd, r.type, r.text, r.file_name, taken);
}

std::vector<Element> Listener::step_collect_backfill(const Element& echo_item,
                                                     const std::optional<std::string>& old_boundary_key,
                                                     long long max_scan) {
    const host::Object fn = replaced("_collect_backfill_before_echo");
    if (fn.is_none()) return collect_backfill_before_echo(echo_item, old_boundary_key, max_scan);
    const host::Object items = host::call(fn, {host::element_value(echo_item)},
                                          {{"old_boundary_key", optional_key(old_boundary_key)}, {"max_scan", max_scan}});
    std::vector<Element> out;
    for (const host::Object& item : items.elements())
        if (auto e = host::element_of(item)) out.push_back(*e);
    return out;
}

std::pair<host::Object, host::Object> Listener::step_get_nickname(const Element& item) {
    const host::Object fn = replaced("_get_nickname");
    if (fn.is_none()) return get_nickname(item);
    const auto parts = host::call(fn, {host::element_value(item)}).elements();
    host::check_unpack_count(parts.size(), 2);   // as `is_self, sender = ...` raises
    return {parts[0], parts[1]};
}

std::optional<host::Object> Listener::step_auto_save(const Element& item, MessageType mtype) {
    const host::Object fn = replaced("_auto_save_media_if_needed");
    if (fn.is_none()) return auto_save_media_if_needed(item, mtype);
    return host::call(fn, {host::element_value(item), message_type_value(mtype)});
}

}  // namespace pellix::core::inbox_watch
