// The caller's own items going into a chat by a road below the facade (a forward through the
// client's dialog): whoever reads chats for the caller (a facade with listeners) registers here,
// and the road announces what it is about to put into a chat, so that the chat's readers expect
// those items as the caller's own before they are made, and are told once the road has returned
// whether they may be in the chat.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace pellix::core::own_items {

using platform::Element;
using platform::Text;

// What is about to go into a chat: message items forwarded there (their copies there say what they
// say here), and texts the caller adds.
struct Items {
    std::vector<Element> forwarded;
    std::vector<Text> texts;
};

class Readers {
public:
    virtual ~Readers() = default;
    // `items` go into the chat named `chat` (as the client's search finds it) now. The result
    // settles them once the road has returned: true, they may be in the chat.
    virtual std::function<void(bool reached)> expect(const Text& chat, const Items& items) = 0;
};

// Registers `readers` for as long as it lives.
void add_readers(const std::weak_ptr<Readers>& readers);

// Every registered reader expects `items` in `chat` from here; done() settles them, on every way
// out of the road (it calls the readers, so not from a destructor).
class Announced {
public:
    Announced(const Text& chat, const Items& items);
    Announced(const Announced&) = delete;
    Announced& operator=(const Announced&) = delete;
    void done(bool reached);

private:
    std::vector<std::function<void(bool)>> settle_;
};

}  // namespace pellix::core::own_items
