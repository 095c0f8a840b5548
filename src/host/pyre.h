// Regular expressions of the host (`re`): compiled once, matched at the start or searched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/pyobject.h"

namespace pellix::host {

class Regex {
public:
    // re.compile(pattern) without options; a faulty pattern raises the host's error.
    static Regex compile(const Object& pattern);
    static Regex compile(const std::u16string& pattern);

    bool match(const std::u16string& s) const;    // pattern.match(s) is not None
    bool search(const std::u16string& s) const;   // pattern.search(s) is not None
    // pattern.sub(repl, s): every match replaced by the literal-free template `repl`.
    std::u16string sub(const std::u16string& repl, const std::u16string& s) const;
    // The groups of pattern.match(s), none without a match (a group that took no part is "").
    std::optional<std::vector<std::u16string>> match_groups(const std::u16string& s) const;

private:
    explicit Regex(Object compiled) : compiled_(std::move(compiled)) {}
    Object compiled_;
};

}  // namespace pellix::host
