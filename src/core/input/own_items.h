// The caller's own items going into a chat by a road below the facade (a forward through the
// client's dialog): whoever reads chats for the caller (a facade with listeners) registers here,
// and the road announces what it is about to put into a chat, so that the chat's readers expect
// those items as the caller's own before they are made, and are told once the road has returned
// whether they may be in the chat.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace pellix::core::own_items {

using platform::Element;
using platform::Handle;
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

// ---------------------------------------------------------------- items a chat is yet to show
// The library's own sends whose item a chat's message list may not show yet (own_items_awaited.cpp).
// A send that looks for its own item in the list registers before its Enter, with the list's
// newest item then (its mark): an earlier send of the same content into the same chat whose item
// had not shown by a later send's mark may show after it, and that item is not the later send's.
// A send is awaited from its Enter for AWAIT_SEC, or until a look at the list found its item.
inline constexpr double AWAIT_SEC = 10.0;

struct Awaited {
    Text chat;                     // the chat's name as the road knows it; empty: not known
    Handle window = 0;             // the window whose list was marked
    Text what;                     // what its item shows (convo_seek::sent_item_key)
    bool marked = false;               // the list was marked (read) right before the Enter
    std::optional<std::string> mark;   // its newest item's key then; none: it showed none
    double at = 0;                 // when it was registered (monotonic)
};

// One send's registration, for as long as it lives; withdrawn at its end unless an Enter went.
class AwaitedSend {
public:
    explicit AwaitedSend(Awaited send);
    AwaitedSend(const AwaitedSend&) = delete;
    AwaitedSend& operator=(const AwaitedSend&) = delete;
    ~AwaitedSend();
    // An Enter went, or may have: the send's item is awaited from now.
    void entered();
    std::uint64_t id() const { return id_; }
    // The earlier sends still awaited of the same content into the same chat (by name where both
    // know it, else by window), oldest first.
    std::vector<std::pair<std::uint64_t, Awaited>> earlier() const;
    // A look found the items of these sends: they are awaited no more.
    static void seen(const std::vector<std::uint64_t>& ids);
    // No send is awaited any more (a client started afresh shows none of them).
    static void forget_all();

private:
    std::uint64_t id_;
    bool entered_ = false;
};

}  // namespace pellix::core::own_items
