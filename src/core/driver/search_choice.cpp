// The result a chat entry opens, and the title that confirms it (search_choice.h).
#include "core/driver/search_choice.h"

#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

// "工作群 (5)", "工作群（5）": the name, blanks, a count in ASCII or full-width parentheses.
bool is_name_with_member_count(const Text& shown, const Text& name) {
    if (shown.size() <= name.size() || shown.compare(0, name.size(), name) != 0) return false;
    std::size_t i = name.size();
    while (i < shown.size() && shown[i] == u' ') ++i;
    if (i == shown.size() || (shown[i] != u'(' && shown[i] != u'\uFF08')) return false;
    const std::size_t digits = ++i;
    while (i < shown.size() && shown[i] >= u'0' && shown[i] <= u'9') ++i;
    return i > digits && i + 1 == shown.size() && (shown[i] == u')' || shown[i] == u'\uFF09');
}

std::optional<std::size_t> first_named(const std::vector<SearchCandidate>& list, const Text& wanted, bool fold) {
    const Text key = fold ? host::str_lower(wanted) : wanted;
    for (std::size_t i = 0; i < list.size(); ++i)
        if ((fold ? host::str_lower(list[i].name) : list[i].name) == key) return i;
    return std::nullopt;
}

}  // namespace

SearchChoice choose_search_candidate(const SearchCandidates& candidates, const Text& name, bool strict,
                                     bool case_insensitive) {
    using Refusal = SearchChoice::Refusal;
    const Text wanted = host::str_strip(name);
    std::optional<std::size_t> named = first_named(candidates.list, wanted, false);
    if (!named && (case_insensitive || !strict)) named = first_named(candidates.list, wanted, true);
    SearchChoice choice;
    if (!candidates.complete && (strict || !named)) {
        choice.refusal = Refusal::Unreadable;
    } else if (named) {
        choice.index = *named;
        choice.by_name = true;
    } else if (candidates.list.empty()) {
        choice.refusal = Refusal::EmptyList;
    } else if (strict) {
        choice.refusal = Refusal::NoExactName;
    }
    return choice;
}

bool title_shows_candidate(const Text& title, const SearchCandidates& candidates, std::size_t index) {
    if (index >= candidates.list.size()) return false;
    const Text shown = host::str_strip(title);
    const SearchCandidate& chosen = candidates.list[index];
    if (shown == chosen.name) return true;
    if (!chosen.group || !is_name_with_member_count(shown, chosen.name)) return false;
    for (const SearchCandidate& c : candidates.list)
        if (c.name == shown) return false;
    return true;
}

}  // namespace pellix::core::driver
