// The stand-in of the chat client: its processes' windows, the main window's tree and the
// reactions of the client to what the library does. Every method runs with the desktop lock held
// (Sim::lock()); timed reactions go through the clock's timer queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/chat.h"
#include "platform/sim/forward_picker.h"
#include "platform/sim/menu_state.h"
#include "platform/sim/model.h"
#include "platform/sim/popout_view.h"

namespace pellix::platform::simulated {

class Sim;

constexpr std::uint32_t kClientPid = 4242;
constexpr std::uint32_t kClientTid = 7001;

class Client {
public:
    explicit Client(Sim& sim) : s_(sim) {}

    // scene: "main", "shell", "none", "stopped"
    void start(const std::string& scene);
    void quit();
    void finish_login();
    void hide_main();                   // the user hides the main window to the tray
    void show_main();                   // ... and shows it again from the tray: a new handle
    void set_main_rect(Rect r);
    bool running() const { return running_; }

    std::shared_ptr<Chat> add_chat(const Text& title, const std::string& kind,
                                   const std::vector<Text>& members, bool session_row,
                                   const std::optional<Text>& window_name = std::nullopt);
    std::shared_ptr<Chat> add_contact(const Text& name);
    std::vector<std::shared_ptr<Chat>> chats() const { return chats_; }
    std::shared_ptr<Chat> chat(const Text& title) const;   // null when no chat has this title

    // ---------------------------------------------------------------- pop-out chat windows
    // The user opens the chat's pop-out (or brings the open one to the front); `rect` none: the
    // default place, 40 px further left for each pop-out already open. Throws
    // std::invalid_argument for a title without a chat.
    WindowRef open_popout(const Text& title, const std::optional<Rect>& rect);
    // The same for this chat: of two chats with one title, the one the caller holds.
    WindowRef open_popout(const std::shared_ptr<Chat>& c, const std::optional<Rect>& rect);
    // The user closes the pop-out (no library call involved); false when none is open.
    bool close_popout(const Text& title);
    std::vector<WindowRef> popouts() const;   // open pop-outs, z-order from the top
    std::shared_ptr<Chat> popout_chat(const WindowRef& w) const;   // null for other windows
    // Fills a new pop-out's root with its inner tree (title bar, message list, input area).
    void build_popout_tree(const WindowRef& w, const std::shared_ptr<Chat>& chat);
    // WM_CLOSE handled by a client window, and Window pattern Close on a client window's root;
    // true when the client reacted.
    bool on_close_message(const WindowRef& w);
    bool on_window_close(const WindowRef& w);
    // A window closed, whoever closed it: the client lets go of what it kept of it.
    void on_window_closed(const WindowRef& w);

    // ---------------------------------------------------------------- message items
    // Appends the item to the chat's transcript (at position `at`, else at the end) and shows it
    // at once in each view of the chat's list (its open pop-out, the main window's chat area while
    // that shows the chat); starts a file item's transfer states.
    ItemRef append_item(const std::shared_ptr<Chat>& chat, ChatItem item, std::optional<std::size_t> at);
    // The item is deleted: it leaves the transcript and its elements vanish.
    void remove_item(const std::shared_ptr<Chat>& chat, const ItemRef& item);
    // The item's element in each view is replaced by a copy with the same RuntimeId (a recycled row).
    void rebuild_item(const ItemRef& item);
    // The item's element in each view gets a new RuntimeId.
    void rekey_item(const ItemRef& item);
    void set_item_name(const ItemRef& item, const Text& name);
    // The item is recalled by whoever sent it: it stays in the transcript as the client's system
    // line saying so ("你撤回了一条消息", a peer's "\"<name>\" 撤回了一条消息", in a one-to-one chat
    // "对方撤回了一条消息"). The unread badge keeps counting a peer's recalled message.
    void recall_item(const std::shared_ptr<Chat>& chat, const ItemRef& item);
    // A file item starts over with these transfer states.
    void set_item_states(const ItemRef& item, std::vector<FileState> states);
    // The message key of the item's element in the chat's pop-out ("2A.…"); none while no pop-out
    // shows it.
    std::optional<std::string> item_key(const ItemRef& item) const;
    // The pop-out showing this chat, or null.
    WindowRef popout_of(const std::shared_ptr<Chat>& chat) const;
    // The view of an open pop-out, or null for other windows.
    PopoutView* popout_view(Handle window);
    // The view of the message list a window shows: an open pop-out's, or the main window's while
    // its chat area shows a chat; null otherwise.
    ListView* list_view(Handle window);
    // The views that show this chat's list now.
    std::vector<ListView*> views_of(const std::shared_ptr<Chat>& chat);
    // The item whose element (or one of whose parts) is `n` in any view, with its chat; null for
    // other nodes.
    std::pair<std::shared_ptr<Chat>, ItemRef> item_of(const NodeRef& n) const;
    // Places every part of the pop-out for its size, display scale and scroll offset.
    void layout_popout(const WindowRef& w);

    // ---------------------------------------------------------------- context menus
    // The open menu's element while one is open (it holds the keyboard while a client window is
    // in front); null otherwise.
    NodeRef keyboard_menu() const;
    // The elements of the open menus (at most one).
    std::vector<NodeRef> open_menus() const;
    bool is_menu_window(Handle h) const { return menu_ && menu_->window != 0 && menu_->window == h; }
    // The foreground window changed: a menu closes when it passes to another process.
    void on_foreground_changed();
    // The real folder where received files and cached pictures of copies are written.
    static std::string download_dir();

    // ---------------------------------------------------------------- the forward dialog
    // The dialog element while the dialog is open; null otherwise.
    NodeRef forward_dialog() const { return picker_ ? picker_->root : nullptr; }
    // A real left click at the cursor that the client refuses to take (knob confirm_click_fails):
    // the click on the dialog's send button.
    bool refuses_real_click(Point cursor);

    // ---------------------------------------------------------------- the profile pop-up
    // The contact's profile pop-up opens near `near` (else at its default place); an open one
    // closes first. Its shape follows the profile knobs.
    WindowRef show_profile(const Text& contact, std::optional<Point> near = std::nullopt);
    // The open profile pop-up's window, or null.
    WindowRef profile_window() const;

    // ---------------------------------------------------------------- scrolling message lists
    // WM_MOUSEWHEEL (posted or sent) handled by a client window; lParam holds a screen point.
    void on_wheel_message(const WindowRef& w, WParam wp, LParam lp);
    // A real wheel turn (mouse_event, SendInput) at the cursor.
    void on_real_wheel(Point cursor, std::int32_t delta);
    // ScrollItem.ScrollIntoView on a node: a session row scrolls the session list until it shows
    // whole (knob session_scroll_into_view); message items never scroll.
    void on_scroll_into_view(const NodeRef& n);
    // Script: the pop-out's list shows its content `offset` px below the newest position (clamped).
    void set_scroll_offset(const WindowRef& w, int offset);

    // ---------------------------------------------------------------- the pointer inside a pop-out
    // The cursor came to rest at a screen point (SetCursorPos, a mouse move, the user).
    void on_cursor_moved(Point at);
    // The node that takes a window's focus when a click lands on `hit`: in a pop-out, a click on
    // the empty part of a message row or on the list focuses the list.
    NodeRef click_focus(const WindowRef& w, const NodeRef& hit) const;

    // ---------------------------------------------------------------- unread markers (client_unread.cpp)
    // An incoming item reached the chat: it counts as unread unless the chat's pop-out is open.
    void count_unread(const std::shared_ptr<Chat>& chat, const ChatItem& item);
    // The user looks at the chat: its badge goes.
    void clear_unread(const std::shared_ptr<Chat>& chat);
    void set_muted(const std::shared_ptr<Chat>& chat, bool muted);

    // ---------------------------------------------------------------- messages arriving over time
    // Text messages of `sender` reach the chat one by one as timed reactions: the first `after`
    // seconds from now, each next one `every` seconds later (client_arrivals.cpp).
    void deliver_texts_later(const std::shared_ptr<Chat>& chat, const Text& sender, const std::vector<Text>& texts,
                             double every, double after);

    // The chat area shows this chat (header with the voice-call icon, message area, input).
    void open_chat(const Text& title);
    void open_chat(const std::shared_ptr<Chat>& c);   // this chat, whatever other chat shares its title
    Text current_chat() const { return current_chat_; }
    WindowRef main_window() const;      // the main window, or the shell window standing in its place
    WindowRef main() const;             // the main window with its tree; null for the shell window
    WindowRef foreign_window() const;
    // The foreign editor takes the foreground now, or on a trigger ("set_focus:<serial>").
    void foreign_activate(const std::optional<std::string>& on);
    // The user at the mouse and the keyboard (client_user.cpp), now or `after` seconds from now: a
    // click at the centre of a node (its window comes to the front unless the foreground policy is
    // "locked", the node takes its window's focus, the client reacts as to a real click: one
    // outside the search pop-over closes it), and text typed where the keyboard focus is. Neither
    // is the library's input: no journal record, nothing in a window's key log; events
    // "user_clicked" and "user_typed".
    void user_click(const NodeRef& n, std::optional<double> after);
    void user_type(const Text& text, std::optional<double> after);
    // The user pastes a picture (no `file`) or a file into the chat input that has the keyboard
    // focus, as their own Ctrl+V would; event "user_pasted". Nothing elsewhere.
    void user_paste(const std::optional<Text>& file, std::optional<double> after);

    // ---------------------------------------------------------------- chat inputs (main and pop-outs)
    // The message input box of the main window's chat or of a pop-out.
    bool is_chat_input(const NodeRef& n) const;
    // A typed or pasted text the edit box refuses (knob refuse_input).
    bool refuses_input(const NodeRef& n) const;
    // What the Value pattern reads back from an edit box (line breaks per value_linebreak).
    Text value_read_back(const NodeRef& n) const;
    Text linebreaks_read_back(const NodeRef& n) const;
    // Ctrl+V into a chat input: files, else a picture, else the text (clipboard not held).
    void paste_into_chat_input(const WindowRef& w, const NodeRef& input);

    // ---------------------------------------------------------------- replies and own messages
    // A pop-out's input box: the Value pattern it offers (knob value_pattern "missing" withholds
    // it) and the native window handle it reports (knob edit_hwnd, 0 for none).
    bool pattern_withheld(const NodeRef& n, PatternKind kind) const;
    Handle edit_handle(const NodeRef& n) const;
    // What the box's Value pattern reads back (knob value_pattern "read_fails" throws, "mismatch"
    // gives another text); `shown` for every other node.
    Text reply_value_read(const NodeRef& n, const Text& shown) const;
    // The user typed and sent a message in the chat (`text`, or a file path); own items follow.
    void user_sends(const std::shared_ptr<Chat>& chat, const std::optional<Text>& text,
                    const std::optional<Text>& file);
    // A minimised client window was restored (SW_RESTORE): with knob restore_settle it stays below
    // 360 x 240 for that long.
    void on_restored(const WindowRef& w);

    // ---------------------------------------------------------------- tray and revival
    // shell_execute of a program file: revives the client when `file` is its image; throws
    // PlatformError (code 2) for any other file or when the program file is missing.
    void on_shell_execute(const Text& file);
    // A window that came to the front through set_foreground_window.
    void on_foreground_request(const WindowRef& w);
    // A mouse message sent or posted to a client window; false when the window ignores it (an
    // inactive main window before the activation click) or has handled it (a menu), true when the
    // caller goes on with it.
    bool on_mouse_message(const WindowRef& w, std::uint32_t msg, WParam wp, Point client_point, bool posted);
    // A posted Enter (WM_KEYDOWN VK_RETURN) handled by a client window.
    void on_posted_enter(const WindowRef& w, const NodeRef& focus);

    // ---------------------------------------------------------------- hooks from the desktop
    void on_knob(const std::string& name);
    void on_window_resized(const WindowRef& w);
    // A key that reached a client window's focused node; true when the client consumed it.
    bool on_key(const WindowRef& w, const NodeRef& focus, std::uint16_t vk, bool ctrl);
    void on_text_changed(const NodeRef& edit);
    // A click (real, sent or posted) on `hit` (the deepest node) in a client window, at the screen
    // point `at` when known.
    void on_click(const WindowRef& w, const NodeRef& hit, bool real, bool right,
                  std::optional<Point> at = std::nullopt);
    void on_invoke(const NodeRef& n);
    void on_set_focus(const NodeRef& n);
    void on_handler_added(std::uint64_t handler_id);
    void on_point_query(const NodeRef& hit);
    // A node the client keeps was rebuilt: the client goes on with the copy.
    void on_node_replaced(const NodeRef& old, const NodeRef& copy);
    // Escape rules for a client window; false when no rule applies.
    bool on_escape(const WindowRef& w, const NodeRef& focus);

    void reset();

private:
    void build_foreign();
    void build_foreign_decoys();
    void build_main(bool full_tree);
    void build_main_tree(const NodeRef& root);
    void build_search_area();
    void relayout();
    bool collapsed() const;
    void expand_search();
    void schedule_expand();
    void schedule_collapse();   // knob collapse_after
    void show_popover();
    void hide_popover();
    void fill_popover_list(const NodeRef& list);
    void compute_candidates(const Text& text);
    void rebuild_session_list();
    std::size_t chat_index(const std::shared_ptr<Chat>& c) const;   // its place in chats_
    void add_unread_badge(const NodeRef& row, const Chat& c);
    void press_icon(const NodeRef& n);
    void apply_search_form();
    void layout();
    NodeRef add(const NodeRef& parent, const char* type, const std::string& cls, const Text& name,
                Rect r, std::vector<PatternKind> patterns = {}, const std::string& role = "",
                const Text& aid = u"");
    template <class Fn>
    void later(double delay, Fn fn);
    // `fn` under the desktop lock now, or as a timed reaction `after` seconds from now.
    template <class Fn>
    void now_or_later(std::optional<double> after, Fn fn);
    bool in_popover(const NodeRef& n) const;
    void search_enter();
    // a left click on a candidate's cell: that candidate is opened as Enter opens the highlighted one
    void search_cell_clicked(const Text& title);
    void open_candidate(const std::shared_ptr<Chat>& picked);
    NodeRef reacting_ancestor(const NodeRef& n) const;
    void destroy_popout(const WindowRef& w, const char* cause);
    // A chat's message list in a view (client_list_view.cpp): built under `holder` with the shape
    // the list knobs give it now and every item of the chat, laid out in `area` (window
    // coordinates) for the display scale `s` and the view's scroll offset, and its items' elements
    // let go of when the view goes.
    void build_list(ListView& view, const NodeRef& holder);
    void layout_list(ListView& view, Rect area, double s);
    void layout_view(ListView& view);
    void drop_list(ListView& view);
    void show_item(ListView& view, const ItemRef& item);
    void on_popout_node_replaced(const NodeRef& old, const NodeRef& copy);
    // scrolling
    void scroll_list_by(const WindowRef& w, ListView& view, int px);
    void scroll_notches(const WindowRef& w, ListView& view, int notches);
    bool on_page_key(const WindowRef& w, const NodeRef& focus, std::uint16_t vk);
    void recycle_far_items(ListView& view, const WindowRef& w);
    // lazy bubbles (knob lazy_bubbles)
    void hide_bubble(ListView& view, const ItemRef& item);
    void reveal_bubble(const NodeRef& inside);
    NodeRef add_node_at(const NodeRef& parent, const char* type, const std::string& cls, std::size_t at);
    void schedule_file_state(const std::shared_ptr<Chat>& chat, const ItemRef& item);
    void hide_to_tray(const char* cause);
    void revive_main();
    // chat entry and the chat area
    void enter_chat(const std::shared_ptr<Chat>& c);
    // The chat area's header (showing `header`, by default the title), message area and input;
    // `member_count`, a group's, in a label of its own (knob header_member_count).
    void show_chat_area(const Text& title, const std::optional<Text>& header = std::nullopt,
                        const std::optional<Text>& member_count = std::nullopt);
    void build_chat_input_children(const NodeRef& input_area);
    void attach_lazy_chat_input();
    // sending from a chat input (Enter, the send button)
    void send_from(const WindowRef& w, const NodeRef& input);
    // The own items of a send appear in the chat echo_delay later (client_echoes.cpp).
    void append_own_items_later(const std::shared_ptr<Chat>& chat, std::vector<SentRecord> records);
    void append_own_item(const std::shared_ptr<Chat>& chat, const SentRecord& record);
    // A forward shows the target chat an own copy of the item, then the added message.
    void append_forwarded_later(const std::shared_ptr<Chat>& chat, const ChatItem& item, const Text& message);
    NodeRef chat_input_of(const WindowRef& w) const;
    NodeRef find_chat_input(const NodeRef& root) const;   // first chat input field, breadth first
    // session rows
    void move_row_to_top(const std::shared_ptr<Chat>& c);
    void on_row_click(const NodeRef& row, std::optional<Point> at);
    void open_popout_later(const std::shared_ptr<Chat>& c);
    // context menus (client_menus.cpp)
    bool on_menu_mouse(const WindowRef& w, std::uint32_t msg, WParam wp, Point client_point, bool posted);
    bool on_menu_key(std::uint16_t vk);
    bool on_menu_escape(const WindowRef& w);
    void escape_menu(const char* how, Handle window);
    // A click that reached on_click while a menu is open, or a real right click on a pop-out;
    // true when the menu handled it.
    bool on_menu_click(const WindowRef& w, const NodeRef& hit, bool real, bool right, std::optional<Point> at);
    void right_click(const WindowRef& w, Point screen);
    // The item's menu (an avatar's or the message's) opens menu_delay later, unless a newer right
    // click came first.
    void schedule_menu(const WindowRef& w, const std::shared_ptr<Chat>& chat, const ItemRef& item, Point screen,
                       std::uint64_t request, bool avatar);
    void open_menu(const WindowRef& popout, const std::shared_ptr<Chat>& chat, const ItemRef& item, Point at,
                   std::vector<MenuEntry> entries, const char* kind);
    void close_menu(const char* how);
    void activate_entry(std::size_t index, const char* via);
    std::vector<MenuEntry> message_menu(const ChatItem& item) const;
    // avatars (client_avatars.cpp): the reaction of the item's avatar mode to a right click;
    // true when the avatar menu follows.
    bool avatar_right_click(const WindowRef& w, const ItemRef& item);
    std::vector<MenuEntry> avatar_menu(const Chat& chat, const ChatItem& item) const;
    // the profile pop-up (client_profile.cpp)
    void close_profile(const char* how);
    // what the entries do (client_copy.cpp, client_transfers.cpp)
    void copy_to_clipboard(Handle popout, const ItemRef& item);
    void start_download(const ItemRef& item);
    void pause_download(const ItemRef& item);
    void on_file_state(const ItemRef& item);
    void open_forward_dialog(const ItemRef& item);
    // the dialog's reactions (client_forward_dialog.cpp); each false when the node is not the dialog's
    void build_picker(const NodeRef& root, Rect box);
    bool in_picker(const NodeRef& n) const;
    bool on_picker_key(const NodeRef& focus, std::uint16_t vk);
    bool on_picker_click(const NodeRef& hit);
    bool on_picker_invoke(const NodeRef& n);
    bool on_picker_escape(const WindowRef& w, const NodeRef& focus);
    void on_picker_text_changed(const NodeRef& edit);
    void fill_picker_results();
    void toggle_picker_box(const NodeRef& box, const char* via);
    void picker_send(const char* via);
    void close_picker(const char* how);

    struct Popout {
        Handle handle = 0;
        std::shared_ptr<Chat> chat;
    };

    Sim& s_;
    bool running_ = false;
    std::string scene_ = "none";
    Handle main_ = 0;
    Handle tray_ = 0;
    Handle foreign_ = 0;
    std::vector<Handle> decoys_;
    Handle popover_window_ = 0;
    NodeRef search_edit_;
    NodeRef search_button_;
    NodeRef session_list_;
    NodeRef chat_view_;
    NodeRef popover_;
    NodeRef toolbar_;
    bool collapsed_ = false;
    int last_main_width_ = 0;
    Text current_chat_;
    std::weak_ptr<Chat> current_chat_ref_;   // the chat shown, which its title alone may not name
    NodeRef chat_input_;
    std::vector<NodeRef> popover_cells_;
    NodeRef popover_list_;
    bool expand_pending_ = false;
    std::uint64_t popover_timer_ = 0;
    std::vector<std::shared_ptr<Chat>> candidates_;
    bool popover_lazy_filled_ = false;
    std::vector<std::shared_ptr<Chat>> chats_;
    std::vector<Popout> popouts_;   // in opening order
    std::vector<std::shared_ptr<Chat>> recent_;   // session rows, most recent first
    NodeRef chat_input_area_;
    std::vector<NodeRef> detached_input_;          // built but not yet in the tree (lazy input)
    // A count knob that may also be "all": true while this use is still within the count.
    bool take_count(const char* knob, std::int64_t& used);
    std::int64_t search_enters_ignored_ = 0;       // of the ignore_search_enters knob
    std::int64_t enters_kept_ = 0;                 // of the keep_text_enters knob
    // What a send took from a chat input and the box gives up send_clear_delay later. The client
    // handles its input in order: an Enter that comes before then finds it gone already.
    struct PendingClear {
        std::uint64_t id = 0;
        std::weak_ptr<Node> input;
        Text text;
        std::size_t attachments = 0;
    };
    std::vector<PendingClear> pending_clears_;
    std::uint64_t next_clear_id_ = 1;
    // Empties the box of what the entry's send took; the entry is gone afterwards.
    void apply_clear(std::vector<PendingClear>::iterator it);
    void flush_pending_clears(const NodeRef& input);
    bool inactive_ = false;                        // needs_wake: drawn, but ignores mouse input
    struct RowClick {
        std::shared_ptr<Chat> chat;
        Point point{};
        double time = -1;
    };
    RowClick last_row_click_;
    int session_offset_ = 0;                       // px the session list is scrolled down by
    // Scrolls the session list by `px` (positive: toward its end), within its ends.
    void scroll_session_list_by(int px);
    // The session list's scroll offset within its ends, for the main window's height H.
    int clamped_session_offset(int H) const;
    std::map<Handle, PopoutView> popout_views_;
    ListView main_list_;                           // the main window's chat area's list (its list null: none)
    std::optional<ContextMenu> menu_;
    std::uint64_t next_menu_id_ = 1;
    std::uint64_t menu_request_ = 0;               // the latest right click; older pending opens lapse
    std::map<Handle, Point> right_down_;           // posted WM_RBUTTONDOWN per pop-out, client point
    std::optional<ForwardPicker> picker_;
    Handle profile_ = 0;
    std::uint64_t next_download_id_ = 1;
    std::optional<std::uint64_t> foreign_trigger_serial_;
    std::uint64_t generation_ = 0;   // invalidates timers of a previous reset
};

}  // namespace pellix::platform::simulated
