// Which result of the main window's search a chat entry opens for a name, and which chat title then
// shows that it did. One rule for every reader: the entry itself, and whoever must know which chats
// an entry by that name could open.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/types.h"

namespace pellix::core::driver {

using platform::Text;

// A result of the search's candidate list (its contacts and group-chat sections), in list order.
struct SearchCandidate {
    Text name;            // stripped
    bool group = false;   // listed in the group-chat section
};

// The candidates as one read gave them. `complete` is false when the read broke off before the
// sections ended (a row whose name could not be read, a listing that failed): a result may be
// missing, and the first one read need not be the first result.
struct SearchCandidates {
    std::vector<SearchCandidate> list;
    bool complete = true;
};

// The entry's choice: the result at `index` (0, the first result, is the one Enter opens; any other
// must be selected), or a refusal to enter anything.
struct SearchChoice {
    enum class Refusal { None, EmptyList, NoExactName, Unreadable };
    Refusal refusal = Refusal::None;
    std::size_t index = 0;
    bool by_name = false;   // chosen for its name rather than for coming first
};

// The search's own rule. The first result named as asked (stripped, then ignoring case: for a
// strict entry only with `case_insensitive`) is entered; a non-strict entry without one enters the
// first result. A strict entry refuses without such a result, and refuses an incomplete list; a
// non-strict one refuses an incomplete list unless such a result was read.
SearchChoice choose_search_candidate(const SearchCandidates& candidates, const Text& name, bool strict,
                                     bool case_insensitive);

// Whether the chat title the main window shows is the chosen result's chat: its name; for a group
// also its name followed by a member count ("工作群 (3)", "工作群（3）"), but only where the list
// was read whole, no listed result bears that title itself, and the count is the member count the
// client shows for the chat (`shown_members`, asked only then; none when it shows none). A group
// whose own name ends in a number in brackets ("工作群（5）") is otherwise taken for the group
// before it; an incomplete list may lack that very group.
bool title_shows_candidate(const Text& title, const SearchCandidates& candidates, std::size_t index,
                           const std::function<std::optional<long long>()>& shown_members);

// The member count a text shows: a number alone, or in ASCII or full-width brackets, blanks around
// it allowed ("3", "(3)", "（3）"); none for any other text.
std::optional<long long> member_count_of(const Text& shown);

}  // namespace pellix::core::driver
