// The file-list clipboard format (CF_HDROP): a DROPFILES header followed by NUL-terminated paths
// and one more NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace pellix::platform {

// DROPFILES (pFiles 20, pt 0, fNC 0, fWide 1), each path as UTF-16 with a zero unit, one more zero.
std::vector<std::uint8_t> dropfiles_block(const std::vector<Text>& paths);

// Turns the bytes of an ANSI path (the system's code page) into text.
using AnsiDecoder = std::function<Text(const std::string& bytes)>;
// Each byte as the unit of the same value (ISO 8859-1); the decoder when none is given.
Text latin1_text(const std::string& bytes);

// The paths of a DROPFILES block, wide or ANSI, in order; an empty list is a valid block. None when
// the header or the list runs past the block (a path list must end with its extra NUL).
std::optional<std::vector<Text>> dropfiles_paths(const std::uint8_t* data, std::size_t size,
                                                 const AnsiDecoder& ansi);

}  // namespace pellix::platform
