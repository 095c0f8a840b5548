// Building and reading clipboard blocks through the backend's clipboard(), as the library does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace wintest {

// NUL-terminated UTF-16 text, as CF_UNICODETEXT holds it.
std::vector<unsigned char> unicode_text_block(const pellix::platform::Text& text);
// DROPFILES with wide paths: 20-byte header (pFiles 20, fWide 1), each path NUL-terminated,
// one more NUL.
std::vector<unsigned char> dropfiles_block(const std::vector<pellix::platform::Text>& paths);
std::vector<pellix::platform::Text> paths_of_dropfiles(const std::vector<unsigned char>& block);

// Empties the clipboard and puts one block of `format` on it; the clipboard is closed again.
bool put_clipboard_block(std::uint32_t format, const std::vector<unsigned char>& bytes);
// The bytes of `format` (bounded by the block's size); absent when not offered.
std::optional<std::vector<unsigned char>> read_clipboard_block(std::uint32_t format);

}  // namespace wintest
