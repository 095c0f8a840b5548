// pellix._sim: message items of the stand-in's chats: incoming messages, item operations and the
// chat's transcript.
#include <cmath>
#include <set>
#include <stdexcept>

#include "bindings/_sim/wrappers.h"
#include "platform/sim/text_util.h"

namespace pellix::bindings::simwrap {

namespace {

using platform::simulated::ChatItem;
using platform::simulated::FileState;
using platform::simulated::ItemChildSpec;
using platform::simulated::ItemRef;

// The item's element in its chat's open pop-out, or null.
NodeRef shown_in_popout(const ChatItem& item) {
    return platform::simulated::alive(item.in_popout.node) ? item.in_popout.node : nullptr;
}

struct ItemObj {
    std::shared_ptr<Chat> chat;
    ItemRef item;
};

std::optional<Text> opt_str(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    return from_py_str(o);
}

// A scripted child: a dict with control_type (required), class_name, name, automation_id,
// legacy_name, value, help_text and children; or a tuple (control_type, name[, class_name]).
ItemChildSpec child_from(const py::handle& o) {
    ItemChildSpec c;
    if (py::isinstance<py::tuple>(o)) {
        auto t = o.cast<py::tuple>();
        if (t.size() < 2 || t.size() > 3) throw py::value_error("a child tuple is (control_type, name[, class_name])");
        c.control_type = from_py_str(t[0]);
        c.name = from_py_str(t[1]);
        if (t.size() == 3) c.class_name = from_py_str(t[2]);
        return c;
    }
    auto d = o.cast<py::dict>();
    static const std::set<std::string> known{"control_type", "class_name", "name", "automation_id", "legacy_name",
                                             "value", "help_text", "children"};
    for (auto kv : d)
        if (!known.count(py::str(kv.first).cast<std::string>()))
            throw py::type_error("unknown child field " + py::str(kv.first).cast<std::string>());
    if (!d.contains("control_type")) throw py::value_error("a child needs a control_type");
    c.control_type = from_py_str(d["control_type"]);
    if (d.contains("class_name")) c.class_name = from_py_str(d["class_name"]);
    if (d.contains("name")) c.name = from_py_str(d["name"]);
    if (d.contains("automation_id")) c.automation_id = from_py_str(d["automation_id"]);
    if (d.contains("legacy_name")) c.legacy_name = opt_str(d["legacy_name"]);
    if (d.contains("value")) c.value = opt_str(d["value"]);
    if (d.contains("help_text")) c.help_text = opt_str(d["help_text"]);
    if (d.contains("children"))
        for (auto x : d["children"]) c.children.push_back(child_from(x));
    return c;
}

std::vector<FileState> states_from(const py::handle& o) {
    std::vector<FileState> out;
    for (auto x : o) {
        FileState f;
        if (py::isinstance<py::str>(x)) {
            f.state = x.cast<std::string>();
        } else {
            auto t = x.cast<py::tuple>();
            if (t.size() != 2) throw py::value_error("a transfer state is (state, seconds) or a state");
            f.state = t[0].cast<std::string>();
            f.seconds = t[1].cast<double>();
            if (!std::isfinite(f.seconds) || f.seconds < 0) throw py::value_error("seconds must be a finite number >= 0");
        }
        try {
            f.state = platform::simulated::normalize_file_state(f.state);
        } catch (const std::invalid_argument& e) {
            throw py::value_error(e.what());
        }
        out.push_back(f);
    }
    return out;
}

// The options every deliver_* call takes, applied to the item; returns the insert position.
std::optional<std::size_t> apply_options(ChatItem& item, const py::kwargs& kw) {
    static const std::set<std::string> known{"avatar", "height", "at", "legacy_name", "value", "help_text", "menu",
                                             "own"};
    std::optional<std::size_t> at;
    for (auto kv : kw) {
        const std::string key = py::str(kv.first).cast<std::string>();
        if (!known.count(key)) throw py::type_error("unexpected keyword argument '" + key + "'");
        py::handle v = kv.second;
        if (key == "avatar") {
            item.avatar = v.cast<std::string>();
            if (item.avatar != "tree" && item.avatar != "focus" && item.avatar != "menu" && item.avatar != "none")
                throw py::value_error("avatar is 'tree', 'focus', 'menu' or 'none'");
        } else if (key == "own") {
            // the caller's own message: no sender, no avatar, its bubble on the right
            item.own = v.cast<bool>();
            if (item.own) item.sender.clear();
        } else if (key == "height") {
            if (!v.is_none()) item.height = v.cast<int>();
        } else if (key == "at") {
            if (!v.is_none()) at = v.cast<std::size_t>();
        } else if (key == "menu") {
            // the entries of the item's context menu, in place of those of its kind
            if (!v.is_none()) {
                std::vector<Text> entries;
                for (auto e : v) entries.push_back(from_py_str(e));
                item.menu = std::move(entries);
            }
        } else if (key == "legacy_name") {
            item.legacy_name = opt_str(v);
        } else if (key == "value") {
            item.value = opt_str(v);
        } else {
            item.help_text = opt_str(v);
        }
    }
    return at;
}

ItemObj deliver(ChatObj& c, ChatItem item, const py::kwargs& kw) {
    auto at = apply_options(item, kw);
    auto ref = locked<ItemRef>([&] { return S().client().append_item(c.c, std::move(item), at); });
    return ItemObj{c.c, ref};
}

ChatItem incoming(const char* kind, const char* cls, const py::handle& sender, Text name) {
    ChatItem item;
    item.kind = kind;
    item.class_name = platform::simulated::u16(cls);
    item.sender = from_py_str(sender);
    item.name = std::move(name);
    return item;
}

Text u(const char* s) { return platform::simulated::u16(s); }

}  // namespace

void bind_items(py::module_& m) {
    py::class_<ItemObj>(m, "Item", "One message of a chat (deliver_* returns it): its kind, sender and text, its element "
        "while a pop-out shows it, and what can happen to it (vanish, rebuild, rekey, set_name, "
        "set_states, fail).")
        .def_property_readonly("kind", [](ItemObj& i) { return i.item->kind; },
                               "'text', 'image', 'file', 'voice', 'video', 'red_packet', 'transfer', 'link', 'system' or "
                               "'custom'.")
        .def_property_readonly("sender", [](ItemObj& i) { return to_py_str(locked<Text>([&] { return i.item->sender; })); },
                               "Who sent it ('' for the user's own and system items).")
        .def_property_readonly("own", [](ItemObj& i) { return locked<bool>([&] { return i.item->own; }); },
                               "Whether it is the user's own message.")
        .def_property_readonly("name", [](ItemObj& i) { return to_py_str(locked<Text>([&] { return i.item->name; })); },
                               "The item element's name: the text, '图片', '文件\\n<name>\\n<size>', ...")
        .def_property_readonly("state", [](ItemObj& i) {
            return locked<std::string>([&] { return platform::simulated::file_state(*i.item); });
        },
                               "A file card's transfer state now ('done' for other items).")
        .def_property_readonly("key", [](ItemObj& i) {
            return locked<std::optional<std::string>>([&] { return S().client().item_key(i.item); });
        },
                               "The message key the library gives the item (from its element's runtime id) while a "
                               "pop-out shows it; None otherwise.")
        .def_property_readonly("node", [](ItemObj& i) {
            return node_py(locked<NodeRef>([&] { return shown_in_popout(*i.item); }));
        },
                               "Its element node in the open pop-out, or None.")
        .def("element", [](ItemObj& i) -> py::object {
            NodeRef n = locked<NodeRef>([&] { return shown_in_popout(*i.item); });
            if (!n) return py::none();
            return py::cast(nogil([&] { return S().element(n); }));
        },
             "Its element as the library would see it, or None when no pop-out shows it.")
        .def("vanish", [](ItemObj& i) { locked<int>([&] { S().client().remove_item(i.chat, i.item); return 0; }); },
             "The message is removed from the chat (deleted): its element vanishes.")
        .def("recall", [](ItemObj& i) { locked<int>([&] { S().client().recall_item(i.chat, i.item); return 0; }); },
             "Whoever sent it recalls it: the item reads as the client's recall line from now on (\"<name> "
             "撤回了一条消息\", \"你撤回了一条消息\" for the caller's own), and a badge that counted it goes on "
             "counting it.")
        .def("rebuild", [](ItemObj& i) { locked<int>([&] { S().client().rebuild_item(i.item); return 0; }); },
             "The client builds the item's element anew in each view that shows it (same properties and "
             "runtime id, new element): a held element vanishes.")
        .def("rekey", [](ItemObj& i) { locked<int>([&] { S().client().rekey_item(i.item); return 0; }); },
             "The item's element gets a new runtime id in each view that shows it.")
        .def("set_name", [](ItemObj& i, py::object text) {
            Text t = from_py_str(text);
            locked<int>([&] { S().client().set_item_name(i.item, t); return 0; });
        },
             "The item's shown text changes.")
        .def("set_states", [](ItemObj& i, py::object states) {
            auto list = states_from(states);
            locked<int>([&] { S().client().set_item_states(i.item, list); return 0; });
        },
             "A file card's transfer goes on through these states from now (as deliver_file's states).")
        // A property of the item's element fails (the Node's fail(), on the element shown now).
        .def("fail", [](ItemObj& i, py::object prop, py::object nth, py::object times, py::object error) {
                 NodeRef n = locked<NodeRef>([&] { return i.item->in_popout.node; });
                 if (!n) throw py::value_error("the item is not shown in a pop-out");
                 node_py(n).attr("fail")(prop, nth, times, error);
             },
             py::arg("prop"), py::arg("nth") = 1, py::arg("times") = 1, py::arg("error") = "gone",
             "Reads of a property of the item's element fail (Node.fail).")
        .def("__eq__", [](ItemObj& a, py::object b) { return py::isinstance<ItemObj>(b) && b.cast<ItemObj&>().item == a.item; })
        .def("__hash__", [](ItemObj& i) { return std::hash<const void*>()(i.item.get()); })
        .def("__repr__", [](ItemObj& i) {
            Text name = locked<Text>([&] { return i.item->name; });
            return "<Item " + i.item->kind + " " + py::repr(to_py_str(name)).cast<std::string>() + ">";
        });

    auto chat = py::reinterpret_borrow<py::class_<ChatObj>>(m.attr("Chat"));
    chat.def("deliver_text", [](ChatObj& c, py::object sender, py::object text, py::kwargs kw) {
            return deliver(c, incoming("text", "mmui::ChatTextItemView", sender, from_py_str(text)), kw);
        }, py::arg("sender"), py::arg("text"),
             "An incoming text message from sender (a member of a group, or the person of a one-to-one "
             "chat). It goes into the chat's pop-out if one is open, else it counts on the row's "
             "unread badge, and the row moves to the top of the session list. Options of every "
             "deliver_* call: avatar ('tree': the avatar element names the sender, the default; "
             "'focus': the name takes the focus after a right click; 'menu': only the avatar menu "
             "tells; 'none'), own=True (the user's own message, on the right, without avatar), height "
             "(px), at (insert position in the transcript), menu (the context menu's entries), "
             "legacy_name, value, help_text (the item element's other texts).")
        .def("deliver_image", [](ChatObj& c, py::object sender, py::object picture, py::kwargs kw) {
            ChatItem item = incoming("image", "mmui::ChatBubbleReferItemView", sender, u("图片"));
            if (!picture.is_none()) {
                auto t = picture.cast<py::tuple>();
                if (t.size() != 3) throw py::value_error("a picture is (width, height, bgra bytes)");
                item.picture.width = t[0].cast<int>();
                item.picture.height = t[1].cast<int>();
                std::string px = t[2].cast<std::string>();
                if (item.picture.width <= 0 || item.picture.height <= 0 ||
                    px.size() != static_cast<std::size_t>(item.picture.width) * item.picture.height * 4)
                    throw py::value_error("a picture has width * height * 4 bytes");
                item.picture.bgra.assign(px.begin(), px.end());
            }
            return deliver(c, std::move(item), kw);
        }, py::arg("sender"), py::arg("picture") = py::none(),
             "An incoming picture; picture is (width, height, BGRA bytes top-down), else a 4 x 3 test "
             "picture. Its copy puts the picture on the clipboard.")
        .def("deliver_file", [](ChatObj& c, py::object sender, py::object name, py::bytes data, py::object size,
                                py::object states, py::kwargs kw) {
            ChatItem item = incoming("file", "mmui::ChatBubbleItemView", sender, Text());
            item.file_name = from_py_str(name);
            item.file_size = from_py_str(size);
            item.name = u("文件\n") + item.file_name + u"\n" + item.file_size;
            std::string bytes = data;
            item.data.assign(bytes.begin(), bytes.end());
            item.states = states.is_none() ? std::vector<FileState>{{"done", 0}} : states_from(states);
            return deliver(c, std::move(item), kw);
        }, py::arg("sender"), py::arg("name"), py::arg("data") = py::bytes(), py::arg("size") = "1.2M",
           py::arg("states") = py::none(),
             "An incoming file card: name, the bytes a download writes, and the shown size. states is "
             "the transfer's course, e.g. [('接收中', 3.0), 'done'] (a state and how long it lasts): "
             "'done', 'not_downloaded', 'downloading', or one of the client's own markers '接收中', "
             "'对方上传中', '上传中', '发送中' shown in the card while it lasts. Default: done at once.")
        .def("deliver_voice", [](ChatObj& c, py::object sender, int seconds, py::kwargs kw) {
            Text name = u("语音 ") + platform::simulated::u16(std::to_string(seconds)) + u("秒");
            return deliver(c, incoming("voice", "mmui::ChatVoiceItemView", sender, name), kw);
        }, py::arg("sender"), py::arg("seconds") = 4,
             "An incoming voice message ('语音 4秒').")
        .def("deliver_video", [](ChatObj& c, py::object sender, py::object duration, py::kwargs kw) {
            Text name = u("视频 ") + from_py_str(duration);
            return deliver(c, incoming("video", "mmui::ChatBubbleReferItemView", sender, name), kw);
        }, py::arg("sender"), py::arg("duration") = "00:12",
             "An incoming video ('视频 00:12').")
        .def("deliver_red_packet", [](ChatObj& c, py::object sender, py::object text, py::kwargs kw) {
            Text name = u("[微信红包]") + from_py_str(text);
            return deliver(c, incoming("red_packet", "mmui::ChatBubbleReferItemView", sender, name), kw);
        }, py::arg("sender"), py::arg("text") = "恭喜发财，大吉大利",
             "An incoming red packet ('[微信红包]' and the text).")
        .def("deliver_transfer", [](ChatObj& c, py::object sender, py::object amount, py::kwargs kw) {
            Text name = u("[转账]") + from_py_str(amount);
            return deliver(c, incoming("transfer", "mmui::ChatBubbleReferItemView", sender, name), kw);
        }, py::arg("sender"), py::arg("amount") = "¥10.00",
             "An incoming money transfer ('[转账]' and the amount).")
        .def("deliver_link", [](ChatObj& c, py::object sender, py::object title, py::object source, py::kwargs kw) {
            Text name = from_py_str(title) + u"\n" + from_py_str(source);
            return deliver(c, incoming("link", "mmui::ChatBubbleItemView", sender, name), kw);
        }, py::arg("sender"), py::arg("title"), py::arg("source") = "",
             "An incoming link card (its title and source, one per line).")
        .def("deliver_system", [](ChatObj& c, py::object text, py::kwargs kw) {
            ChatItem item;
            item.kind = "system";
            item.class_name = u("mmui::ChatItemView");
            item.name = from_py_str(text);
            return deliver(c, std::move(item), kw);
        }, py::arg("text"),
             "A system line of the chat (a time, '以下为新消息', a recall notice): no sender, no avatar, no "
             "menu, no badge.")
        .def("deliver_custom", [](ChatObj& c, py::object class_name, py::object name, py::object legacy_name,
                                  py::object automation_id, py::object children, py::kwargs kw) {
            ChatItem item;
            item.kind = "custom";
            item.class_name = from_py_str(class_name);
            item.name = from_py_str(name);
            item.legacy_name = opt_str(legacy_name);
            item.automation_id = opt_str(automation_id);
            for (auto x : children) item.children.push_back(child_from(x));
            return deliver(c, std::move(item), kw);
        }, py::arg("class_name"), py::arg("name"), py::arg("legacy_name") = py::none(),
           py::arg("automation_id") = py::none(), py::arg("children") = py::tuple(),
             "An item of any shape: its element's class and name, and its children, each a dict "
             "(control_type, class_name, name, automation_id, legacy_name, value, help_text, children) "
             "or a tuple (control_type, name[, class_name]).")
        // Texts of `sender` arriving one by one as the client's timed reactions: the first `after`
        // seconds of the stand-in's clock from now, each next one `every` seconds later.
        .def("deliver_texts", [](ChatObj& c, py::object sender, py::iterable texts, double every, double after) {
            if (!std::isfinite(every) || every < 0 || !std::isfinite(after) || after < 0)
                throw py::value_error("every and after must be finite numbers of seconds >= 0");
            const Text who = from_py_str(sender);
            std::vector<Text> list;
            for (auto t : texts) list.push_back(from_py_str(t));
            locked<int>([&] {
                S().client().deliver_texts_later(c.c, who, list, every, after);
                return 0;
            });
        }, py::arg("sender"), py::arg("texts"), py::kw_only(), py::arg("every"), py::arg("after") = 0.0,
             "Texts from sender arriving one by one on the client's own timers: the first `after` "
             "seconds of the stand-in's clock from now, each next one `every` seconds later. Returns "
             "at once.")
        .def("items", [](ChatObj& c) {
            auto items = locked<std::vector<ItemRef>>([&] { return c.c->items; });
            py::list out;
            for (const auto& i : items) out.append(ItemObj{c.c, i});
            return out;
        },
             "Every item of the chat, own and incoming, oldest first.")
        .def("transcript", [](ChatObj& c) {
            struct Row {
                std::optional<std::string> key;
                std::string kind;
                Text sender;
                Text name;
                bool own;
            };
            auto rows = locked<std::vector<Row>>([&] {
                std::vector<Row> out;
                for (const auto& i : c.c->items)
                    out.push_back({S().client().item_key(i), i->kind, i->sender, shown_name(*i), i->own});
                return out;
            });
            py::list out;
            for (const auto& r : rows) {
                py::dict d;
                d["key"] = r.key ? py::object(py::str(*r.key)) : py::none();
                d["kind"] = r.kind;
                d["sender"] = to_py_str(r.sender);
                d["name"] = to_py_str(r.name);
                d["own"] = r.own;
                out.append(d);
            }
            return out;
        },
             "Every item of the chat, oldest first: {'key', 'kind', 'sender', 'name', 'own'}. key is "
             "the message key the library gives the item while it is shown in a pop-out (None "
             "otherwise); name is what the item shows.");
}

}  // namespace pellix::bindings::simwrap
