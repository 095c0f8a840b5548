// The result a chat entry opens, and the title that confirms it (search_choice.h).
#include "core/driver/search_choice.h"

#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

constexpr std::size_t kMostDigits = 9;   // a member count, not an overflow

// The number written in ASCII digits at [from, to), none when there is none or it is too long.
std::optional<long long> digits_at(const Text& s, std::size_t from, std::size_t to) {
    if (to <= from || to - from > kMostDigits) return std::nullopt;
    long long n = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
        n = n * 10 + (s[i] - u'0');
    }
    return n;
}

bool opens(char16_t c) { return c == u'(' || c == u'\uFF08'; }
bool closes(char16_t c) { return c == u')' || c == u'\uFF09'; }

// "工作群 (5)", "工作群（5）": the name, blanks, a count in ASCII or full-width brackets; the count.
std::optional<long long> count_after_name(const Text& shown, const Text& name) {
    if (shown.size() <= name.size() || shown.compare(0, name.size(), name) != 0) return std::nullopt;
    std::size_t i = name.size();
    while (i < shown.size() && shown[i] == u' ') ++i;
    if (i + 2 >= shown.size() || !opens(shown[i]) || !closes(shown.back())) return std::nullopt;
    return digits_at(shown, i + 1, shown.size() - 1);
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

bool title_shows_candidate(const Text& title, const SearchCandidates& candidates, std::size_t index,
                           const std::function<std::optional<long long>()>& shown_members) {
    if (index >= candidates.list.size()) return false;
    const Text shown = host::str_strip(title);
    const SearchCandidate& chosen = candidates.list[index];
    if (shown == chosen.name) return true;
    if (!candidates.complete || !chosen.group) return false;
    const std::optional<long long> count = count_after_name(shown, chosen.name);
    if (!count) return false;
    for (const SearchCandidate& c : candidates.list)
        if (c.name == shown) return false;
    const std::optional<long long> members = shown_members ? shown_members() : std::nullopt;
    return members && *members == *count;
}

std::optional<long long> member_count_of(const Text& shown) {
    const Text t = host::str_strip(shown);
    if (t.size() >= 2 && opens(t.front()) && closes(t.back())) {
        const Text inner = host::str_strip(t.substr(1, t.size() - 2));
        return digits_at(inner, 0, inner.size());
    }
    return digits_at(t, 0, t.size());
}

}  // namespace pellix::core::driver
