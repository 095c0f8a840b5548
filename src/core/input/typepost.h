// Input primitives of the client driver: fixed keyboard chords in one SendInput call each,
// clipboard text, edit-box writing, double clicks sent as window messages, and two system-wide
// accessibility switches. Stateless, but for the Value patterns an operation keeps on its own
// thread (KeptPatterns); no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/log.h"
#include "platform/backend.h"

namespace pellix::core::typepost {

// The module that logs for these operations.
inline constexpr const char* MODULE_NAME = "pellix.infra.uia.typepost";

using platform::Element;
using platform::Handle;
using platform::InputRecord;
using platform::Text;

inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_A = 0x41;
inline constexpr std::uint16_t VK_V = 0x56;

inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;

// Bound on each sent click message: a hung window fails the click instead of blocking the sender
// (who may hold SEND_GATE).
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 0x0002;
inline constexpr std::uint32_t CLICK_SEND_TIMEOUT_MS = 2000;

// ---------------------------------------------------------------- chords
InputRecord _key_input(std::uint16_t vk, bool down);
// All records in one SendInput call; an empty list makes no call. Fewer events inserted than
// given throws platform::PlatformError: the chord did not go whole (platform::InputCutShort when
// part of it went in, which may have completed it: its effect tells).
void _send_inputs(const std::vector<InputRecord>& inputs);

void send_vk(std::uint16_t vk);
void send_enter();
void send_escape();
void send_ctrl_v();
void paste_via_ctrl_v();
void send_ctrl_enter();
void send_ctrl_a_then_backspace();
// Enter for a road that then looks for its effect (a box that empties, a pop-over that closes): as
// send_enter, except that an Enter which SendInput cut short after its press went in counts as
// pressed, since the press has been let go of. Other failures pass.
void press_enter();
// Ctrl+V for a road that then reads the box: as send_ctrl_v, except that a paste which SendInput
// cut short after part of it went in counts as made (it may have pasted, and must not be made
// again: the box tells). Other failures pass.
void press_paste();
// A call cut short whose releases did not all go in leaves keys or buttons down system-wide: a
// warning says so (nothing when every release went in). For the roads that go on after a call
// cut short, judging it by its effect.
void warn_if_held(const platform::InputCutShort& e);

// ---------------------------------------------------------------- clipboard text
bool _open_clipboard_retry(Handle hwnd = 0, int retries = 8, double delay_sec = 0.01);
bool set_clipboard_text(const Text& text);
std::optional<Text> get_clipboard_text();

// ---------------------------------------------------------------- edit boxes
// What an edit box holds through its Value pattern; none when that cannot be told. Within a
// KeptPatterns of this thread, through the pattern its first read there fetched.
std::optional<Text> box_value(const std::optional<Element>& edit);

// One operation's reads of its boxes (a send), made on one thread: while the outermost
// KeptPatterns lives on it, each box's Value pattern is fetched once and kept, and the later reads of
// that box (the same element) go through it. A read through a kept pattern that fails drops it, so
// that the read made again fetches it afresh. One opened inside another adds nothing.
class KeptPatterns {
public:
    KeptPatterns();
    ~KeptPatterns();
    KeptPatterns(const KeptPatterns&) = delete;
    KeptPatterns& operator=(const KeptPatterns&) = delete;

    // The kept pattern of `box` (this thread's outermost scope), none without one.
    static std::optional<platform::Pattern> find(const Element& box);
    // Kept for `box` when a scope is open on this thread.
    static void keep(const Element& box, const platform::Pattern& value);
    static void drop(const Element& box);

private:
    struct Entry {
        Element box;   // held, so that no other element takes its place while kept
        platform::Pattern value;
    };
    std::vector<Entry> kept_;
    bool outermost_;
};

// Whether a read-back holds the expected text, all whitespace left out of both (line breaks come
// back from the client's rich-text boxes in other forms, "\r" or U+2029); an unreadable box (none)
// and an expected text with nothing but whitespace count as holding it. The box may hold more.
bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected);

// ---------------------------------------------------------------- what a box holds
// A box's content can be told only by reading it: a read that fails says nothing (neither that the
// box holds the text nor that it emptied). The roads that write into a box and press Enter judge it
// by these.

// The object character the client shows in an input box's text for a pasted file or picture.
inline constexpr char16_t OBJECT_CHAR = u'\uFFFC';

// A text as the client's input box shows it: its ends trimmed, its line breaks in one form ("\r\n",
// "\r", U+2028 and U+2029 read as "\n"; the client's rich-text boxes give them back so).
Text as_shown(const Text& t);

// A text as the library writes it into a box: each line break in the one form the client keeps,
// "\n" ("\r\n" is one break, a lone "\r" one too); nothing else changes. Pasted or typed as the
// caller gave it, "\r\n" would be two breaks in the box and in the message sent.
Text written_form(const Text& t);

// The name the client shows for a file sent by its path: the part after the last backslash or
// slash (a leading drive set aside).
Text path_base_name(const Text& path);

// What a box holds, read once more (after a short pause) when the first read fails: the client
// fails a read for a moment. None when it could not be told either time.
std::optional<Text> box_value_twice(const Element& edit);
// The same, the first read through the box's Value pattern the caller holds (the second, after a
// failure, through the pattern fetched again).
std::optional<Text> box_value_twice(const Element& edit, const platform::Pattern& value);

// A read of a box against what the library wrote into it, both as shown.
enum class BoxHolds {
    Unreadable,    // the read failed
    Exactly,       // the written text and nothing else
    Empty,         // nothing (or only blanks)
    TextAndMore,   // the written text among other content: someone typed beside it
    Other,         // content without the written text
};
BoxHolds box_holds(const std::optional<Text>& box, const Text& written);

// How the clear of an edit box went. Text pasted or typed after what a box still holds joins it
// (the user's draft would leave with the message): only a clear whose keys all went in, after which
// the box reads empty or cannot be read, lets text follow.
enum class Cleared {
    Empty,        // its keys went in whole and the box reads empty, or cannot be read
    KeysFailed,   // SendInput took none of its keys (or they could not be sent)
    CutShort,     // SendInput took only part of them, and let go of what they pressed
    NotEmpty,     // its keys went in whole and the box still reads something
};
struct ClearResult {
    Cleared how = Cleared::Empty;
    std::optional<Text> left;   // what a box that is NotEmpty reads
    // What the box held before the clear's keys (read only when asked for, `before_asked`): content
    // the clear removed that the library did not write, the user's draft, which a road says it
    // removed. None when it was not asked for or could not be read (twice).
    std::optional<Text> before;
    bool before_asked = false;
    // The length, as shown, of what the box held before that the library did not write: all of it,
    // less `own` (the library's own earlier write of the same text, which a later write clears: no
    // draft) where the box held that alone or with more after it. 0 when nothing was read.
    std::size_t removed(const std::optional<Text>& own = std::nullopt) const;
    explicit operator bool() const { return how == Cleared::Empty; }
    // Why the box was not cleared, for a log line ("" when it was).
    const char* reason() const;
};
// The clear's keys (Ctrl+A and Backspace when none are given) into whatever holds the keyboard,
// `settle` seconds, then the box read until it reads empty, for a short while: the client takes
// keys in after they were sent. Errors of the reads count as an unreadable box; an interruption
// passes.
// `read_before`: the box is read first (twice when the first read fails), into `before`.
ClearResult clear_box(const Element& edit, double settle = 0.0, const std::function<void()>& keys = {},
                      bool read_before = false);

// How a road says what a clear removed: `removed` with the length of what was removed (never its
// text), then the road's arguments; `unread` with the road's arguments alone, where the box could
// not be read before the clear (whatever it held, a draft too, is gone).
struct DraftLines {
    const char* removed;
    const char* unread;
};
// A clear that removed content the library did not write (the user's draft), or that followed a
// read that failed: one warning line in `log`, then `args`. Nothing when it removed nothing but
// `own` (the library's own earlier write of this text), or nothing at all.
void note_draft_removed(const host::Logger& log, const ClearResult& cleared, const DraftLines& lines,
                        std::vector<host::Value> args, const std::optional<Text>& own = std::nullopt);

// A write that stopped before the text was whole (typing cut off, keys refused midway): the box
// was emptied before it, so the part of the text it shows is the road's own, and is cleared (the
// clear's keys go only while `keys_may_go` allows them), so that nothing of it stays for the user's
// next Enter. A box that shows other content, or cannot be read, is left as it is.
enum class PartLeft {
    None,      // the box shows nothing of the text
    Cleared,   // it showed part of it (`shown` characters), and reads empty now
    Stays,     // part of it stays: the keys may not go, or the clear did not empty the box
    Unknown,   // the box could not be read (twice)
};
struct PartResult {
    PartLeft left = PartLeft::None;
    std::size_t shown = 0;   // characters of the text the box showed
};
PartResult clear_part_written(const Element& edit, const Text& written, const std::function<bool()>& keys_may_go);
// How a road says what became of the part: `cleared` and `stays` with the count of characters, then
// the road's arguments; `unknown` with the road's arguments alone. Nothing for PartLeft::None.
struct PartLines {
    const char* cleared;   // a warning
    const char* stays;     // an error
    const char* unknown;   // a warning
};
void note_part_left(const host::Logger& log, const PartResult& part, const PartLines& lines,
                    std::vector<host::Value> args);

// A text holding U+0000 cannot be written whole by any road: the clipboard's text, and what a box
// takes typed or set, end there. Every road refuses such a text before it touches the client.
bool holds_nul(const Text& t);

// Never reports a failure.
void focus_control(const std::optional<Element>& ctrl);
// Replaces the box's content with the trimmed text in its written form: clear, paste, or type it literally when the
// clipboard cannot be filled. True when the paste or the typing was issued; false, before anything
// is touched, for a blank text or one holding U+0000 (holds_nul). Keys go to whatever
// window is in front: `keys_may_go`, when given, is asked just before each keystroke block (the
// clear, the paste, each typed character), and a false answer stops the sequence there (false).
// A clear that did not empty the box stops it before the paste (false; `cleared`, when given,
// tells how, and what the box held before the clear). A paste that SendInput cut short after part of it went in counts as issued, and is
// neither made again nor typed: it may have pasted, and the box tells.
bool safe_set_edit_text(const std::optional<Element>& edit, const std::optional<Text>& text,
                        const std::function<bool()>& keys_may_go = {}, ClearResult* cleared = nullptr);

// ---------------------------------------------------------------- mouse
bool _mouse_double_click_center(const std::optional<Element>& ctrl, std::optional<Handle> hwnd,
                                double interval_ms = 80, double settle_ms = 120);
// The same double click at a client point of the window, each half sent only while `still_there`
// holds just before it: the halves sent (0, 1 or 2), -1 when a send failed.
int _mouse_double_click_at(Handle hwnd, platform::Point client, double interval_ms, double settle_ms,
                           const std::function<bool()>& still_there);
void _mouse_left_click_at(int x, int y);

// ---------------------------------------------------------------- accessibility switches
bool broadcast_environment_change(long long timeout_ms = 5000);
bool enable_screen_reader_flag(bool enable = true);

}  // namespace pellix::core::typepost
