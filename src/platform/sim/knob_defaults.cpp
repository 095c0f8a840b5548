// Knob table of the simulated desktop and its client stand-in, with the defaults of the design.
#include "platform/sim/knob_defaults.h"

#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

std::map<std::string, JVal> default_knobs() {
    return {
        // desktop
        {"foreground_policy", JVal("open")},
        {"post_latency", JVal(0.005)},
        {"clipboard_held", JVal(0)},
        {"hung_detect", JVal(false)},
        {"hung_uia_delay", JVal(0.0)},
        {"high_handles", JVal(false)},
        {"events_supported", JVal()},   // none: all three event operations; else the supported ones
        {"journal_size", JVal(std::int64_t(20000))},   // records the call journal keeps, the latest
        {"send_input_inserts", JVal()},          // none: SendInput inserts every event; n: at most the first n of a call
        {"releases_refused", JVal(0)},           // n: the next n SendInput calls of releases only insert nothing
        {"cursor_moves_refused", JVal(0)},       // n: the next n SetCursorPos calls fail, the cursor stays
        {"cursor_clip", JVal()},                 // none, or (left, top, right, bottom): the cursor kept inside
        // client, stage 1
        {"wake_on_subscription", JVal(true)},
        {"wake_delay", JVal(0.5)},
        {"search_collapsed", JVal()},
        {"collapse_width", JVal(720)},
        {"collapsed_name", JVal(u16("搜索"))},
        {"collapsed_invoke", JVal("present")},
        {"expand_delay", JVal(0.15)},
        {"collapse_after", JVal()},              // seconds after it is set: the search box collapses once
        {"search_decoys", JVal(false)},
        {"filler_nodes", JVal(0)},
        {"popover_variant", JVal("normal")},
        {"popover_delay", JVal(0.08)},
        {"popover_depth", JVal(0)},
        {"lazy_candidates", JVal(false)},
        {"enter_close_delay", JVal(0.05)},
        {"session_list_id", JVal(u16("session_list"))},
        {"main_title", JVal(u16("微信"))},
        {"second_main", JVal(false)},
        {"foreign_decoys", JVal(false)},
        {"popover_class_blanks", JVal(false)},
        // client, stage 2
        {"escape_closes_popout", JVal(true)},
        {"ignore_search_enters", JVal(0)},       // a count, or "all"
        {"lazy_chat_input", JVal(false)},
        {"chat_input_absent", JVal(false)},
        {"refuse_input", JVal()},                // none, "chat_input", "search_box" or "all"
        {"keep_text_enters", JVal(0)},           // a count, or "all"
        {"value_linebreak", JVal(Text(u"\n"))},
        {"send_clear_delay", JVal(0.03)},
        {"needs_wake", JVal(false)},
        {"popout_delay", JVal(0.06)},
        {"popout_refuse", JVal(false)},
        {"revive_delay", JVal(0.3)},
        {"program_file_missing", JVal(false)},
        {"session_row_name", JVal("title")},     // "title", or "title_last": title, "\n", last message
        {"session_scroll_into_view", JVal(true)},   // a session row's ScrollIntoView scrolls the session list
        {"header_member_count", JVal(false)},    // a group's chat header shows "title (members)", and the count in a label
                                                 // of its own
        // client, stage 3: scrolling of message lists
        {"wheel_accel", JVal(false)},            // notches in quick succession move further
        {"recycling", JVal(false)},              // false, true or "rebuild", "rekey"
        {"lazy_bubbles", JVal(false)},           // bubbles built when the pointer or a point query reaches them
        // client, stage 3: message list variants of pop-outs opened from now on
        {"list_nesting", JVal(0)},
        {"list_decoy", JVal(false)},
        {"list_tiny_items", JVal(false)},
        {"list_decorations", JVal(false)},
        {"popout_filler_nodes", JVal(0)},
        // client, stage 3: context menus, copies and file transfers
        {"menu_delay", JVal(0.02)},              // seconds, or "never"
        {"menu_flip", JVal("auto")},             // "auto", "always", "never"
        {"menu_shape", JVal("normal")},
        {"menu_close_delay", JVal(0.01)},
        {"menu_ignores_escape", JVal(false)},
        {"menu_locale", JVal("zh")},             // "zh", "en"
        {"own_left_click", JVal("none")},        // "none", "message_menu"
        {"copy_delay", JVal(0.03)},
        {"copy_fails", JVal(false)},
        {"image_formats", JVal("dib")},          // "dib", "dibv5", "dib+hdrop", "text"
        {"download_time", JVal(1.0)},
        {"auto_download", JVal(false)},
        {"forward_dialog_delay", JVal(0.3)},
        // client, stage 4: the forward dialog
        {"dialog_place", JVal("top")},           // "top", "under_main", "deep_under_main", "never"
        {"picker_search_name", JVal(u16("搜索"))},
        {"picker_search_delay", JVal(0.15)},
        {"picker_exact_absent", JVal(false)},
        {"checkbox_mode", JVal("toggle")},       // "toggle", "click_no_toggle", "no_toggle_pattern", "no_patterns"
        {"leave_message_box", JVal("present")},  // "present", "absent"
        {"confirm_click_fails", JVal(false)},    // false, true (the click raises) or "no_effect"
        {"dialog_close_delay", JVal(0.05)},      // seconds from the dialog's send to its closing
        // client, stage 4: avatars, the avatar menu and the profile pop-up
        {"focus_delay", JVal(0.02)},             // avatar mode "focus": the name takes the focus
        {"focus_also_menu", JVal(false)},        // ... and the avatar menu opens as well
        {"avatar_menu", JVal("full")},           // "full", "pat_only", "at_only", "neither"
        {"avatar_pid", JVal("client")},          // "client", "other", "zero"
        {"profile_class", JVal("mmui::ProfileUniquePop")},
        {"profile_shape", JVal("normal")},
        {"profile_visible", JVal(true)},
        {"profile_pid", JVal("client")},         // "client", "other"
        // desktop, stage 4: display scale queries
        {"dpi_api", JVal("present")},            // GetDpiForWindow: "present", "missing", "raising", "zero"
        {"get_dc", JVal("ok")},                  // "ok", "none" (no device context)
        {"device_caps", JVal("ok")},             // "ok", "zero"
        // client, stage 5: replies, own messages and echoes
        {"value_pattern", JVal("ok")},           // "ok", "missing", "read_fails", "mismatch"
        {"edit_hwnd", JVal(0)},                  // the pop-out input box's NativeWindowHandle
        {"echo_delay", JVal(0.15)},
        {"own_file_send_time", JVal(0.5)},
        {"restore_settle", JVal(0.0)},
        // desktop: the monitors, each (left, top, right, bottom) or (its rectangle, its work area),
        // the first the primary; None: one 1920 x 1080 screen, all of it work area
        {"monitors", JVal()},
    };
}

}  // namespace pellix::platform::simulated
