// How many element nodes and windows of the simulated desktop are in memory, wherever they are
// held (the desktop, the client stand-in, an element handed out): the figure that shows a closed
// window's tree is freed rather than kept.
#pragma once

#include <cstdint>

namespace pellix::platform::simulated {

struct LiveObjects {
    std::int64_t nodes = 0;
    std::int64_t windows = 0;
};

LiveObjects live_objects();

// A member of Node and Window that counts its owner: a copy is one more, a destroyed one one less.
class Counted {
public:
    enum Kind { NodeKind, WindowKind };
    explicit Counted(Kind kind);
    Counted(const Counted& other);
    Counted& operator=(const Counted&) { return *this; }   // the owner stays the owner
    ~Counted();

private:
    Kind kind_;
};

}  // namespace pellix::platform::simulated
