#include "host/pystr.h"

#include "host/pyobject_py.h"

namespace pellix::host {

namespace {

bool all_ascii(const std::u16string& s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

// The host's white space among ASCII characters (str.isspace()).
bool ascii_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

}  // namespace

// ASCII-only texts are handled here with results identical to the host's; anything else goes to
// the host, which knows the whole Unicode white space and case tables.
std::u16string str_strip(const std::u16string& s) {
    if (all_ascii(s)) {
        std::size_t b = 0, e = s.size();
        while (b < e && ascii_space(s[b])) ++b;
        while (e > b && ascii_space(s[e - 1])) --e;
        return s.substr(b, e - b);
    }
    GilHold gil;
    return from_py_str(to_py_str(s).attr("strip")());
}

std::u16string str_rstrip(const std::u16string& s) {
    if (all_ascii(s)) {
        std::size_t e = s.size();
        while (e > 0 && ascii_space(s[e - 1])) --e;
        return s.substr(0, e);
    }
    GilHold gil;
    return from_py_str(to_py_str(s).attr("rstrip")());
}

std::u16string str_lower(const std::u16string& s) {
    if (all_ascii(s)) {
        std::u16string out = s;
        for (auto& c : out)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        return out;
    }
    GilHold gil;
    return from_py_str(to_py_str(s).attr("lower")());
}

std::u16string str_repr(const std::u16string& s) {
    GilHold gil;
    return from_py_str(py::repr(to_py_str(s)));
}

std::u16string str_head(const std::u16string& s, std::size_t n) {
    // Code points, as the host counts them: a surrogate pair is one, a lone surrogate one.
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            i += 2;
        else
            i += 1;
        ++count;
    }
    return s.substr(0, i);
}

std::size_t str_len(const std::u16string& s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        ++count;
    }
    return count;
}

bool str_isspace(const std::u16string& s) {
    if (all_ascii(s)) {
        if (s.empty()) return false;
        for (char16_t c : s)
            if (!ascii_space(c)) return false;
        return true;
    }
    GilHold gil;
    return to_py_str(s).attr("isspace")().cast<bool>();
}

std::vector<std::u16string> str_splitlines(const std::u16string& s) {
    std::vector<std::u16string> out;
    if (all_ascii(s)) {
        // The host's line boundaries among ASCII characters; CR LF is one break.
        std::size_t start = 0, i = 0;
        while (i < s.size()) {
            const char16_t c = s[i];
            if (c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) {
                out.push_back(s.substr(start, i - start));
                i += (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ? 2 : 1;
                start = i;
            } else {
                ++i;
            }
        }
        if (start < s.size()) out.push_back(s.substr(start));
        return out;
    }
    GilHold gil;
    for (auto line : to_py_str(s).attr("splitlines")()) out.push_back(from_py_str(line));
    return out;
}

std::optional<std::u16string> str_format_named(const std::u16string& text, const Object& vars) {
    GilHold gil;
    py::object kwargs = unwrap(vars);
    if (kwargs.is_none()) kwargs = py::dict();
    try {
        py::object out = to_py_str(text).attr("format")(**kwargs);
        return from_py_str(out);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyError)) return std::nullopt;
        throw;
    }
}

}  // namespace pellix::host
