// The platform layer's one small exception hierarchy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pellix::platform {

// A platform call itself failed (COM / UI Automation failure, a Win32 function that could not be
// called, a failed shell start or registry operation, an injected fault).
class PlatformError : public std::runtime_error {
public:
    PlatformError(std::string op, std::int64_t code, const std::string& message)
        : std::runtime_error(message), op_(std::move(op)), code_(code) {}
    const std::string& op() const { return op_; }
    std::int64_t code() const { return code_; }

private:
    std::string op_;
    std::int64_t code_;
};

// An operation on an element that no longer exists.
class ElementGone : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A call gave up after a bounded wait.
class CallTimedOut : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// SendInput inserted some of a call's events, not all. What they pressed has been let go of, which
// completes a key whose press went in, or a click whose button went down: the action may have
// happened, and only its effect tells. `held()` counts the releases that did not go in even when
// sent a second time: those keys or buttons may still be down, system-wide.
class InputCutShort : public PlatformError {
public:
    InputCutShort(std::size_t inserted, std::size_t given, std::size_t held = 0)
        : PlatformError("send_input", 0,
                        "SendInput inserted " + std::to_string(inserted) + " of " + std::to_string(given) +
                            " input events" +
                            (held == 0 ? std::string()
                                       : "; " + std::to_string(held) +
                                             " release(s) did not go in, sent twice: a key or button may be held down")),
          inserted_(inserted),
          held_(held) {}
    std::size_t inserted() const { return inserted_; }
    std::size_t held() const { return held_; }

private:
    std::size_t inserted_;
    std::size_t held_;
};

}  // namespace pellix::platform
