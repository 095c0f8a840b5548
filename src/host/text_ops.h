// Python's own text operations for core code that handles texts the way the host does.
#pragma once

#include <string>

namespace pellix::host {

// str.strip(): leading and trailing white space removed, as Python defines white space.
std::u16string py_strip(const std::u16string& text);

}  // namespace pellix::host
