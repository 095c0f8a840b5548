// Common value types of the platform layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellix::platform {

using Handle = std::uintptr_t;   // HWND, HANDLE, HGLOBAL, HDC, HKEY: pointer-wide, 0 = none
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr Handle kHwndTopmost = static_cast<Handle>(-1);
inline constexpr Handle kHwndNoTopmost = static_cast<Handle>(-2);
inline constexpr Handle kHwndBroadcast = 0xFFFF;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// UTF-16 code units, never validated: lone surrogates survive a round trip.
using Text = std::u16string;

// A property read: a value, or absent (not supported / empty). Failures are exceptions.
template <class T>
using Prop = std::optional<T>;

// The 64-bit Win32 INPUT record, byte for byte.
using InputRecord = std::array<std::byte, 40>;

// A picture: width x height pixels, 4 bytes each (blue, green, red, alpha), rows top-down.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

struct ThreadPid {
    std::uint32_t tid = 0;
    std::uint32_t pid = 0;
};

// Backend-defined element object. Identity is by same_element(), never by address.
class ElementImpl {
public:
    virtual ~ElementImpl() = default;
};

// Copyable, reference-counted handle to one UI Automation element.
class Element {
public:
    Element() = default;
    explicit Element(std::shared_ptr<ElementImpl> impl) : impl_(std::move(impl)) {}
    ElementImpl* impl() const { return impl_.get(); }
    const std::shared_ptr<ElementImpl>& shared() const { return impl_; }
    explicit operator bool() const { return static_cast<bool>(impl_); }

private:
    std::shared_ptr<ElementImpl> impl_;
};

enum class PatternKind { Value, LegacyIAccessible, Invoke, Toggle, Window, ScrollItem };

class PatternImpl {
public:
    virtual ~PatternImpl() = default;
};

class Pattern {
public:
    Pattern() = default;
    Pattern(PatternKind kind, std::shared_ptr<PatternImpl> impl) : kind_(kind), impl_(std::move(impl)) {}
    PatternKind kind() const { return kind_; }
    PatternImpl* impl() const { return impl_.get(); }
    explicit operator bool() const { return static_cast<bool>(impl_); }

private:
    PatternKind kind_ = PatternKind::Value;
    std::shared_ptr<PatternImpl> impl_;
};

// Search condition of find_first: control type name and exact Name / ClassName /
// AutomationId, each optional.
struct Condition {
    std::optional<Text> control_type;   // "EditControl", ...
    std::optional<Text> name;
    std::optional<Text> class_name;
    std::optional<Text> automation_id;
};

enum class Apartment { SingleThreaded, MultiThreaded };
enum class Hive { CurrentUser };

}  // namespace pellix::platform
