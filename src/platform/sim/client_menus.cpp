// Context menus of the client stand-in: a right click on a message in a pop-out opens the
// message's menu as a top-level window at the click point (flipped left or up near the screen's
// right and bottom edges). The menu holds the keyboard; it closes on Escape, on a click outside
// it, on a new right click and when another program takes the foreground. Its entries are
// activated by button messages, by a real click or by "{Down}" then "{Enter}". A right click on
// another person's avatar reacts by the item's avatar mode (client_avatars.cpp).
#include <algorithm>
#include <cstdlib>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/item_geometry.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"
#include "platform/sim/input_codes.h"

namespace pellix::platform::simulated {

namespace {

constexpr int kEntryWidth = 200, kEntryHeight = 36, kMenuPad = 4;
constexpr int kRightClickSlop = 4;   // px the button-up may lie off the button-down
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// Entries whose activation does something, in both languages of the client.
struct Word {
    const char16_t* zh;
    const char16_t* en;
    const char* action;
};
const Word kWords[] = {
    {u"复制", u"Copy", "copy"},         {u"转发", u"Forward", "forward"},
    {u"下载", u"Download", "download"}, {u"暂停下载", u"Pause Download", "pause"},
    {u"撤回", nullptr, "recall"},       {u"删除", nullptr, "delete"},
};

std::string action_of(const Text& name) {
    for (const auto& w : kWords)
        if (name == w.zh || (w.en && name == w.en)) return w.action;
    return "";
}

Text localized(const char16_t* zh, bool english) {
    if (english)
        for (const auto& w : kWords)
            if (w.en && Text(zh) == w.zh) return w.en;
    return zh;
}

bool within(const NodeRef& n, const NodeRef& root) {
    for (NodeRef cur = n; cur; cur = cur->parent.lock())
        if (cur == root) return true;
    return false;
}

}  // namespace

std::vector<MenuEntry> Client::message_menu(const ChatItem& item) const {
    std::vector<const char16_t*> names;
    const std::string& k = item.kind;
    if (k == "text") {
        names = {u"复制", u"放大阅读", u"翻译", u"转发", u"收藏", u"多选", u"引用"};
        if (item.own) names.push_back(u"撤回");
        names.push_back(u"删除");
    } else if (k == "image") {
        names = {u"复制", u"编辑", u"转发", u"收藏", u"多选", u"引用", u"删除"};
    } else if (k == "video" || k == "link") {
        names = {u"转发", u"收藏", u"多选", u"引用", u"删除"};
    } else if (k == "red_packet" || k == "transfer") {
        names = {u"多选", u"删除"};
    } else if (k == "voice") {
        names = {u"转文字", u"多选", u"引用", u"删除"};
    } else if (k == "file") {
        const std::string state = file_state(item);
        if (state == "not_downloaded") names = {u"下载", u"转发", u"收藏", u"多选", u"引用", u"删除"};
        else if (state == "downloading") names = {u"暂停下载", u"转发", u"收藏", u"多选", u"引用", u"删除"};
        else if (state == "done")
            names = {u"复制", u"打开", u"打开文件夹", u"转发", u"收藏", u"多选", u"引用", u"删除"};
        else
            names = {u"复制", u"转发", u"收藏", u"多选", u"引用", u"删除"};   // still in transfer
    }
    std::vector<MenuEntry> out;
    if (item.menu) {
        for (const auto& name : *item.menu) out.push_back(MenuEntry{name, action_of(name), nullptr});
        return out;
    }
    const bool english = s_.knob_s("menu_locale") == "en";
    for (const char16_t* zh : names) {
        Text name = localized(zh, english);
        out.push_back(MenuEntry{name, action_of(name), nullptr});
    }
    return out;
}

NodeRef Client::keyboard_menu() const {
    return (menu_ && menu_->root && menu_->root->alive) ? menu_->root : nullptr;
}

std::vector<NodeRef> Client::open_menus() const {
    if (NodeRef m = keyboard_menu()) return {m};
    return {};
}

// ---------------------------------------------------------------- opening
void Client::right_click(const WindowRef& w, Point screen) {
    if (menu_) close_menu("click_outside");
    const std::uint64_t request = ++menu_request_;
    auto [chat, item] = item_of(s_.hit_test(w, screen));
    if (!item || !alive(item->in_popout.node)) return;
    const Point rel{screen.x - w->rect.left, screen.y - w->rect.top};
    const ItemBox box = item_box(*item, item->in_popout.node->rect, w->dpi / 96.0);
    if (box.avatar && contains(*box.avatar, rel)) {
        if (avatar_right_click(w, item)) schedule_menu(w, chat, item, screen, request, true);
        return;
    }
    if (!contains(box.bubble, rel)) {
        const bool own_left = item->own && rel.x < box.bubble.left;
        if (!(own_left && s_.knob_s("own_left_click") == "message_menu")) return;
    }
    if (message_menu(*item).empty()) return;
    schedule_menu(w, chat, item, screen, request, false);
}

void Client::schedule_menu(const WindowRef& w, const std::shared_ptr<Chat>& chat, const ItemRef& item, Point screen,
                           std::uint64_t request, bool avatar) {
    const JVal delay = s_.knob("menu_delay");
    if (!delay.is_none() && (std::holds_alternative<std::string>(delay.v) || std::holds_alternative<Text>(delay.v))) {
        s_.event("menu_withheld", {{"window", jh(w->handle)}});   // "never"
        return;
    }
    std::weak_ptr<Chat> weak_chat = chat;
    std::weak_ptr<ChatItem> weak_item = item;
    const Handle h = w->handle;
    later(s_.knob_d("menu_delay"), [this, request, h, weak_chat, weak_item, screen, avatar] {
        if (request != menu_request_) return;
        auto win = s_.window(h);
        auto c = weak_chat.lock();
        auto it = weak_item.lock();
        if (!win || !popout_chat(win) || !c || !it || !alive(it->in_popout.node)) return;
        if (avatar) open_menu(win, c, it, screen, avatar_menu(*c, *it), "avatar");
        else open_menu(win, c, it, screen, message_menu(*it), "message");
    });
}

void Client::open_menu(const WindowRef& popout, const std::shared_ptr<Chat>& chat, const ItemRef& item, Point at,
                       std::vector<MenuEntry> entries, const char* kind) {
    if (entries.empty()) return;
    if (menu_) close_menu("click_outside");
    const int width = kEntryWidth;
    const int height = 2 * kMenuPad + kEntryHeight * static_cast<int>(entries.size());
    const std::string flip = s_.knob_s("menu_flip");
    const bool to_left = flip == "always" || (flip == "auto" && at.x + width > kScreenWidth);
    const bool upwards = flip == "always" || (flip == "auto" && at.y + height > kScreenHeight);
    const Rect rect{to_left ? at.x - width : at.x, upwards ? at.y - height : at.y, 0, 0};
    const Rect screen_rect{rect.left, rect.top, rect.left + width, rect.top + height};

    const std::string shape = s_.knob_s("menu_shape");
    const Text cls = shape == "class_blanks" ? Text(u" mmui::XMenu ")
                     : shape == "class_ex"   ? Text(u"mmui::XMenuEx")
                                             : Text(u"mmui::XMenu");
    // "menu_control_in_popout": a MenuControl inside the pop-out, without a window of its own
    const bool menu_control = shape == "menu_control" || shape == "menu_control_in_popout";
    const bool in_popout = shape == "in_popout" || shape == "menu_control_in_popout";
    const Text control_type = menu_control ? Text(u"MenuControl") : Text(u"WindowControl");
    NodeRef before = s_.focus();

    ContextMenu m;
    m.id = next_menu_id_++;
    m.owner = popout->handle;
    m.rect = screen_rect;
    m.chat = chat;
    m.item = item;
    Rect base;   // the menu's rectangle relative to the window that holds its elements
    if (in_popout) {
        base = Rect{screen_rect.left - popout->rect.left, screen_rect.top - popout->rect.top,
                    screen_rect.right - popout->rect.left, screen_rect.bottom - popout->rect.top};
        NodeSpec spec;
        spec.control_type = control_type;
        spec.class_name = cls;
        spec.rect = base;
        spec.role = "menu";
        m.root = s_.add_node(popout->root, spec);   // the last child: above the pop-out's parts
    } else {
        WindowSpec spec;
        spec.cls = u"Qt51514QWindowPopupDropShadowSaveBits";
        spec.rect = screen_rect;
        spec.pid = kClientPid;
        spec.tid = kClientTid;
        spec.element_class = cls;
        spec.control_type = control_type;
        spec.name = u"";
        spec.role = "menu";
        auto mw = s_.add_window(spec);
        s_.set_window_topmost(mw, true);
        m.window = mw->handle;
        m.root = mw->root;
        m.root->role = "menu";
        m.root->no_native_handle = shape == "no_hwnd";
        base = Rect{0, 0, width, height};
    }
    NodeRef holder = m.root;
    if (shape == "container") holder = add(m.root, "PaneControl", "", u"", base);
    const char* entry_type = shape == "no_items" ? "ListItemControl" : "MenuItemControl";
    JList names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int top = base.top + kMenuPad + kEntryHeight * static_cast<int>(i);
        const Rect er{base.left, top, base.left + kEntryWidth, top + kEntryHeight};
        entries[i].node = add(holder, entry_type, "mmui::XMenuItem", entries[i].name, er, {}, "menu_entry");
        if (shape == "entry_text") add(entries[i].node, "TextControl", "", entries[i].name, er);
        names.push_back(JVal(entries[i].name));
    }
    m.entries = std::move(entries);
    const Handle window = m.window;
    menu_ = std::move(m);
    NodeRef after = s_.focus();
    if (after && after != before) s_.emit_focus_changed(after);
    JVal key = item_key(item) ? JVal(*item_key(item)) : JVal();
    s_.event("menu_opened", {{"window", jh(window)},
                             {"owner", jh(popout->handle)},
                             {"item", key},
                             {"item_kind", JVal(item->kind)},
                             {"kind", JVal(kind)},
                             {"entries", JVal(std::move(names))},
                             {"rect", JVal(JTuple{{JVal(screen_rect.left), JVal(screen_rect.top),
                                                   JVal(screen_rect.right), JVal(screen_rect.bottom)}})},
                             {"flipped_left", JVal(to_left)},
                             {"flipped_up", JVal(upwards)}});
}

// ---------------------------------------------------------------- closing
void Client::close_menu(const char* how) {
    if (!menu_) return;
    NodeRef before = s_.focus();
    ContextMenu m = std::move(*menu_);
    menu_.reset();
    if (m.window) {
        if (auto w = s_.window(m.window)) s_.close_window(w);
    } else if (m.root && m.root->alive) {
        s_.vanish(m.root);
    }
    NodeRef after = s_.focus();
    if (after && after != before) s_.emit_focus_changed(after);
    s_.event("menu_closed", {{"window", jh(m.window)}, {"owner", jh(m.owner)}, {"how", JVal(how)}});
}

void Client::on_foreground_changed() {
    if (!menu_) return;
    auto fg = s_.window(s_.foreground_);
    if (fg && fg->alive && fg->pid == kClientPid) return;
    close_menu("focus_lost");
}

// An Escape the menu accepts: it closes after menu_close_delay, unless it ignores Escape.
void Client::escape_menu(const char* how, Handle window) {
    if (s_.knob_b("menu_ignores_escape")) {
        s_.event("escape_delivered", {{"window", jh(window)}, {"effect", JVal("menu_ignored")}});
        return;
    }
    s_.event("escape_delivered", {{"window", jh(window)}, {"effect", JVal("menu_closing")}});
    if (menu_->closing) return;
    menu_->closing = true;
    const std::uint64_t id = menu_->id;
    later(s_.knob_d("menu_close_delay"), [this, id, how] {
        if (menu_ && menu_->id == id) close_menu(how);
    });
}

bool Client::on_menu_escape(const WindowRef& w) {
    if (!menu_) return false;
    const bool to_menu = menu_->window != 0 && w->handle == menu_->window;
    const bool held = w->pid == kClientPid && keyboard_menu();
    if (!to_menu && !held) return false;
    escape_menu("escape_posted", w->handle);
    return true;
}

bool Client::on_menu_key(std::uint16_t vk) {
    if (vk == VK_ESCAPE_) {
        escape_menu("escape_typed", s_.foreground_);
    } else if (vk == VK_DOWN_) {
        const int n = static_cast<int>(menu_->entries.size());
        if (n > 0) menu_->highlighted = (menu_->highlighted + 1) % n;
    } else if (vk == VK_RETURN_) {
        if (menu_->highlighted >= 0) activate_entry(static_cast<std::size_t>(menu_->highlighted), "enter");
    }
    return true;   // the menu takes every key while it holds the keyboard
}

// ---------------------------------------------------------------- pointer
bool Client::on_menu_mouse(const WindowRef& w, std::uint32_t msg, WParam wp, Point client_point, bool posted) {
    const Point screen{w->rect.left + client_point.x, w->rect.top + client_point.y};
    const bool on_menu = menu_ && ((menu_->window != 0 && w->handle == menu_->window) ||
                                   (menu_->window == 0 && w->handle == menu_->owner && contains(menu_->rect, screen)));
    if (on_menu) {
        int index = -1;
        for (std::size_t i = 0; i < menu_->entries.size(); ++i)
            if (contains(s_.abs_rect(menu_->entries[i].node), screen)) index = static_cast<int>(i);
        const NodeRef entry = index >= 0 ? menu_->entries[static_cast<std::size_t>(index)].node : nullptr;
        if (msg == WM_MOUSEMOVE_) {
            if (index >= 0) menu_->highlighted = index;
        } else if (msg == WM_LBUTTONDOWN_) {
            menu_->pressed = entry;
        } else if (msg == WM_LBUTTONUP_) {
            const NodeRef pressed = menu_->pressed;
            menu_->pressed = nullptr;
            if (entry && entry == pressed) activate_entry(static_cast<std::size_t>(index), "click");
        }
        return false;   // right buttons on a menu do nothing
    }
    if (popout_chat(w)) {
        if (msg == WM_RBUTTONDOWN_) {
            if (posted && wp == MK_RBUTTON_) right_down_[w->handle] = client_point;
            else right_down_.erase(w->handle);
        } else if (msg == WM_RBUTTONUP_) {
            auto it = right_down_.find(w->handle);
            const bool pair = posted && wp == 0 && it != right_down_.end() &&
                              std::abs(it->second.x - client_point.x) <= kRightClickSlop &&
                              std::abs(it->second.y - client_point.y) <= kRightClickSlop;
            const Point down = pair ? it->second : Point{};
            if (it != right_down_.end()) right_down_.erase(it);
            if (pair) right_click(w, Point{w->rect.left + down.x, w->rect.top + down.y});
        }
    }
    if (menu_ && (msg == WM_LBUTTONDOWN_ || msg == WM_RBUTTONDOWN_)) close_menu("click_outside");
    return true;
}

bool Client::on_menu_click(const WindowRef& w, const NodeRef& hit, bool real, bool right, std::optional<Point> at) {
    if (menu_ && hit && within(hit, menu_->root)) {
        if (real && !right) {
            for (std::size_t i = 0; i < menu_->entries.size(); ++i)
                if (within(hit, menu_->entries[i].node)) {
                    activate_entry(i, "click");
                    break;
                }
        }
        return true;
    }
    if (real && menu_) close_menu("click_outside");
    if (real && right && at && popout_chat(w)) right_click(w, *at);
    return false;
}

// ---------------------------------------------------------------- entries
void Client::activate_entry(std::size_t index, const char* via) {
    if (!menu_ || index >= menu_->entries.size()) return;
    const MenuEntry entry = menu_->entries[index];
    auto chat = menu_->chat.lock();
    auto item = menu_->item.lock();
    const Handle owner = menu_->owner;
    close_menu("entry");
    JVal key = item && item_key(item) ? JVal(*item_key(item)) : JVal();
    s_.event("menu_entry", {{"name", JVal(entry.name)},
                            {"action", JVal(entry.action)},
                            {"via", JVal(via)},
                            {"item", key},
                            {"owner", jh(owner)}});
    if (!chat || !item) return;
    std::weak_ptr<ChatItem> weak = item;
    if (entry.action == "copy") {
        copy_to_clipboard(owner, item);
    } else if (entry.action == "forward") {
        later(s_.knob_d("forward_dialog_delay"), [this, weak] {
            if (auto it = weak.lock()) open_forward_dialog(it);
        });
    } else if (entry.action == "download") {
        start_download(item);
    } else if (entry.action == "pause") {
        pause_download(item);
    } else if (entry.action == "recall") {
        if (item->own) recall_item(chat, item);   // the menu recalls only the user's own messages
    } else if (entry.action == "delete") {
        remove_item(chat, item);
    }
}

}  // namespace pellix::platform::simulated
