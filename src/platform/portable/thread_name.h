// The name the system shows for the calling thread (/proc/<pid>/task/<tid>/comm on Linux): the
// backend's own native threads carry one, so that a thread left running is told apart from the
// host's threads, which all show the program's name.
#pragma once

namespace pellix::platform {

// At most 15 characters are kept. Nothing where the system has no such name.
void name_this_thread(const char* name);

}  // namespace pellix::platform
