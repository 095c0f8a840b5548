// Values that core code hands to Python unformatted (log arguments, settings), so that the host
// prints them as it prints its own objects (%r of a text, True, None, lists).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pellix::host {

struct PyRef;   // an owned reference to a Python object (defined in host/python.h)

class Value {
public:
    using List = std::vector<Value>;
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 std::u16string, List, std::shared_ptr<PyRef>>;

    Value() = default;                                    // None
    Value(std::nullptr_t) {}                              // None
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}          // UTF-8
    Value(std::string s) : v_(std::move(s)) {}            // UTF-8
    Value(std::u16string s) : v_(std::move(s)) {}         // UTF-16, may hold lone surrogates
    Value(List l) : v_(std::move(l)) {}
    explicit Value(std::shared_ptr<PyRef> obj) : v_(std::move(obj)) {}

    const Storage& storage() const { return v_; }
    bool is_none() const { return std::holds_alternative<std::monostate>(v_); }

private:
    Storage v_;
};

}  // namespace pellix::host
