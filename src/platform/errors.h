// The platform layer's one small exception hierarchy.
#pragma once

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

}  // namespace pellix::platform
