// The file-list clipboard (CF_HDROP) and the media clipboard lock. Neither operation takes the
// lock: callers hold MEDIA_CLIPBOARD_LOCK around a whole clear-copy-save sequence.
#pragma once

#include <cstddef>
#include <vector>

#include "core/input/send_gate_lock.h"
#include "platform/backend.h"

namespace pellix::core::copytray {

// The module that logs for these operations.
inline constexpr const char* MODULE_NAME = "pellix.infra.uia.copytray";

using platform::Text;

// The process-wide re-entrant clipboard lock. Never taken while waiting for SEND_GATE: when both
// are needed, SEND_GATE comes first.
ReentrantLock& MEDIA_CLIPBOARD_LOCK();

// Empties the clipboard; reports nothing, never throws.
void clear_clipboard_silent();

// Puts the entries that name existing files (made absolute and normalised against the current
// directory, order and duplicates kept) on the clipboard as CF_HDROP. True when it holds them.
bool set_clipboard_files(const std::vector<Text>& paths);

// The CF_HDROP block: DROPFILES header (pFiles 20, pt 0, fNC 0, fWide 1), each path with its zero
// unit, then one more zero unit.
std::vector<std::byte> dropfiles_block(const std::vector<Text>& paths);

// The selection step alone: absolute, normalised paths of the entries that are existing files.
std::vector<Text> existing_files(const std::vector<Text>& paths);
// Whether the path, taken as existing_files takes it, names an existing folder.
bool names_folder(const Text& path);

}  // namespace pellix::core::copytray
