#include "host/pyre.h"

#include "host/pyobject_py.h"

namespace pellix::host {

Regex Regex::compile(const Object& pattern) {
    GilHold gil;
    return Regex(wrap(py::module_::import("re").attr("compile")(unwrap(pattern))));
}

Regex Regex::compile(const std::u16string& pattern) {
    GilHold gil;
    return Regex(wrap(py::module_::import("re").attr("compile")(to_py_str(pattern))));
}

bool Regex::match(const std::u16string& s) const {
    GilHold gil;
    return !unwrap(compiled_).attr("match")(to_py_str(s)).is_none();
}

bool Regex::search(const std::u16string& s) const {
    GilHold gil;
    return !unwrap(compiled_).attr("search")(to_py_str(s)).is_none();
}

std::u16string Regex::sub(const std::u16string& repl, const std::u16string& s) const {
    GilHold gil;
    return from_py_str(unwrap(compiled_).attr("sub")(to_py_str(repl), to_py_str(s)));
}

std::optional<std::vector<std::u16string>> Regex::match_groups(const std::u16string& s) const {
    GilHold gil;
    py::object m = unwrap(compiled_).attr("match")(to_py_str(s));
    if (m.is_none()) return std::nullopt;
    std::vector<std::u16string> out;
    for (auto g : m.attr("groups")(py::str(""))) out.push_back(from_py_str(g));
    return out;
}

}  // namespace pellix::host
