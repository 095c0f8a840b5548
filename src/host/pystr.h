// The host's own text operations on UTF-16 texts (str.strip(), str.lower(), repr(), slicing by
// code points and str.format with named variables), so that white space, letter case, quoting and
// placeholders follow the host exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/pyobject.h"

namespace pellix::host {

std::u16string str_strip(const std::u16string& s);     // s.strip()
std::u16string str_rstrip(const std::u16string& s);    // s.rstrip()
std::u16string str_lower(const std::u16string& s);     // s.lower()
std::u16string str_repr(const std::u16string& s);      // repr(s)
std::u16string str_head(const std::u16string& s, std::size_t n);   // s[:n]
std::size_t str_len(const std::u16string& s);                      // len(s)
bool str_isspace(const std::u16string& s);                         // s.isspace()
std::vector<std::u16string> str_splitlines(const std::u16string& s);   // s.splitlines()

// text.format(**vars). A KeyError (a named placeholder without a variable, or a key missing from
// a map variable) gives none; every other formatting error passes as an exception.
std::optional<std::u16string> str_format_named(const std::u16string& text, const Object& vars);

}  // namespace pellix::host
