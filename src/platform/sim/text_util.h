// UTF-8 <-> UTF-16 for the simulated desktop's fixed strings and test scripts.
#pragma once

#include <string>

#include "platform/types.h"

namespace pellix::platform::simulated {

// UTF-8 to UTF-16 (invalid sequences map to U+FFFD).
Text u16(const std::string& utf8);
// UTF-16 to UTF-8 (lone surrogates map to U+FFFD); for messages and C++ tests only.
std::string u8(const Text& text);
// ASCII lower case of a UTF-16 text (letters A-Z only; other code units unchanged).
Text lower_ascii(Text text);

}  // namespace pellix::platform::simulated
