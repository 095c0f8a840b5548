// The search's candidate list as the chat entry reads it: its rows and their names, the contacts and
// group-chat sections, and the click that selects a result other than the first.
//
// The list is read once per entry (the list the entry's wait saw showing a candidate, while it is
// there); the click reads only the chosen row again.
#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

constexpr int kClimb = 3;                 // levels from the element under the point up to its row
constexpr double kHalvesApartSec = 0.03;  // as the activation click

// The name a row shows: its own Name, or that of its first text child that has one (a nameless
// cell). None when it cannot be told: the Name absent, or empty while the children cannot be read.
std::optional<Text> row_name(const Element& row) {
    auto& uia = platform::backend().uia();
    const auto own = uia.name(row);   // an error ends the reading
    if (own) {
        Text name = host::str_strip(*own);
        if (!name.empty()) return name;
    }
    try {
        for (const Element& child : uia.children(row)) {
            if (uia.control_type_name(child).value_or(Text()) != u"TextControl") continue;
            Text n = host::str_strip(uia.name(child).value_or(Text()));
            if (!n.empty()) return n;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
    if (!own) return std::nullopt;
    return Text();
}

}  // namespace

SearchRows WeChatDriver::read_search_rows(const std::optional<Element>& seen) const {
    SearchRows out;
    auto& uia = platform::backend().uia();
    // The list the wait saw, while it is there (its rows are read now); else the list found afresh.
    std::optional<std::vector<Element>> listed;
    if (seen) {
        try {
            listed = uia.children(*seen);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (!listed) {
        SearchTriple t = get_search_list(true);
        if (!t.list) return out;
        try {
            listed = uia.children(*t.list);
        } catch (...) {
            host::rethrow_if_interrupt();
            out.complete = false;
            return out;
        }
    }
    try {
        for (const Element& row : *listed) {
            if (uia.control_type_name(row).value_or(Text()) != u"ListItemControl") continue;
            out.rows.push_back(SearchRow{row, row_name(row)});
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // the rows read so far are kept
        out.complete = false;
    }
    return out;
}

std::vector<Text> WeChatDriver::collect_candidates_names() const {
    std::vector<Text> names;
    for (const SearchCandidate& c : search_sections(read_search_rows(), nullptr).list) names.push_back(c.name);
    return names;
}

bool WeChatDriver::search_lists_no_chat(const Text& name) const {
    const SearchRows read = read_search_rows();
    if (!read.complete || read.rows.empty()) return false;   // unread, or not shown yet: cannot tell
    const Text wanted = host::str_lower(host::str_strip(name));
    for (const SearchRow& row : read.rows)
        if (!row.name || host::str_lower(*row.name).find(wanted) != Text::npos) return false;
    return search_sections(read, nullptr).list.empty();
}

SearchListing WeChatDriver::read_search_candidates(const std::optional<Element>& seen) const {
    SearchListing out;
    out.candidates = search_sections(read_search_rows(seen), &out.rows);
    return out;
}

// Only the contacts and group-chat sections hold candidates; a service-account or chat-history
// header after a section ends them. For the entry (`rows_out` given), a row whose name could not
// be read ends them too: it may be a header, and the rows after it cannot be placed. The names
// alone skip it, as they skip an empty one.
SearchCandidates WeChatDriver::search_sections(const SearchRows& read, std::vector<Element>* rows_out) const {
    enum class Section { None, Contacts, Groups } section = Section::None;
    SearchCandidates out;
    bool ended = false;
    for (const SearchRow& row : read.rows) {
        if (!row.name && rows_out) {
            out.complete = false;
            return out;
        }
        const Text name = row.name.value_or(Text());
        if (name.empty()) continue;
        if (name == u"联系人") {
            section = Section::Contacts;
        } else if (name == u"群聊") {
            section = Section::Groups;
        } else if (name == u"服务号" || name == u"聊天记录") {
            if (section != Section::None) {
                ended = true;
                break;
            }
        } else if (section != Section::None && name.rfind(u"查看全部", 0) != 0) {
            out.list.push_back(SearchCandidate{name, section == Section::Groups});
            if (rows_out) rows_out->push_back(row.element);
        }
    }
    out.complete = ended || read.complete;
    return out;
}

bool WeChatDriver::click_search_candidate(const Element& row) const {
    auto& b = platform::backend();
    auto& uia = b.uia();
    const auto r = uia.bounding_rectangle(row);
    if (!r || r->right <= r->left || r->bottom <= r->top) return false;
    const platform::Point at{static_cast<std::int32_t>(r->left + (static_cast<long long>(r->right) - r->left) / 2),
                             static_cast<std::int32_t>(r->top + (static_cast<long long>(r->bottom) - r->top) / 2)};
    // The click goes to the window that holds the row (the main window, or the pop-over shown as a
    // window of its own), only while the window at the point is that one: brought to the front
    // once when another covers it. The element under the point must be the row itself.
    const Handle win = deskkit::window_holding(row);
    if (win == 0 || (win != hwnd() && get_pid(win) != get_pid(hwnd()))) return false;
    Handle covering = 0;
    if (!deskkit::click_reaches(win, at, true, &covering)) {
        log_.warning("[_enter_chat_via_search] 要点的候选项被别的窗口（0x%X）盖住，置前台后仍然如此，没有点",
                     {static_cast<unsigned long long>(covering)});
        return false;
    }
    bool under = false;
    auto hit = uia.element_from_point(at);
    for (int up = 0; hit && up <= kClimb && !under; ++up) {
        under = uia.same_element(*hit, row);
        if (!under) hit = uia.parent(*hit);
    }
    if (!under) return false;
    const auto client = b.windows().screen_to_client(win, at);
    if (!client) return false;
    const platform::LParam lp = mouse_lparam(client->x, client->y);
    if (!b.windows().post_message(win, WM_LBUTTONDOWN, MK_LBUTTON, lp)) return false;
    pause(kHalvesApartSec);
    return b.windows().post_message(win, WM_LBUTTONUP, 0, lp);
}

}  // namespace pellix::core::driver
