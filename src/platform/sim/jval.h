// Values recorded by the simulated desktop: call arguments and results in the journal, fields of
// client events, fault predicates' arguments. Plain data, so that they cross into tests unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace pellix::platform::simulated {

// An element as the journal sees it: what identifies it, read without faults.
struct JElem {
    std::uint64_t serial = 0;
    std::vector<std::int32_t> runtime_id;
    Text class_name;
    Text name;
};

struct JBytes {
    std::vector<std::uint8_t> data;
};

struct JVal;
using JList = std::vector<JVal>;
// A fixed-size group (a point, a rectangle, a pair of results): a tuple for the scripts.
struct JTuple {
    std::vector<JVal> items;
};
using JDict = std::vector<std::pair<std::string, JVal>>;

struct JVal {
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, Text, JBytes, JElem, JList, JDict, JTuple>;
    Storage v;

    JVal() = default;
    JVal(std::nullptr_t) {}
    JVal(bool b) : v(b) {}
    JVal(int i) : v(static_cast<std::int64_t>(i)) {}
    JVal(long i) : v(static_cast<std::int64_t>(i)) {}
    JVal(long long i) : v(static_cast<std::int64_t>(i)) {}
    JVal(unsigned i) : v(static_cast<std::uint64_t>(i)) {}
    JVal(unsigned long i) : v(static_cast<std::uint64_t>(i)) {}
    JVal(unsigned long long i) : v(static_cast<std::uint64_t>(i)) {}
    JVal(double d) : v(d) {}
    JVal(const char* s) : v(std::string(s)) {}
    JVal(std::string s) : v(std::move(s)) {}
    JVal(Text s) : v(std::move(s)) {}
    JVal(JBytes b) : v(std::move(b)) {}
    JVal(JElem e) : v(std::move(e)) {}
    JVal(JList l) : v(std::move(l)) {}
    JVal(JDict d) : v(std::move(d)) {}
    JVal(JTuple t) : v(std::move(t)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(v); }
    // Integer value of an int-like JVal (bool, signed, unsigned); `fallback` otherwise.
    std::int64_t as_int(std::int64_t fallback = 0) const;
    bool truthy() const;
    const JVal* get(const std::string& key) const;   // dict lookup; null when absent
};

inline std::int64_t JVal::as_int(std::int64_t fallback) const {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return fallback;
}

inline bool JVal::truthy() const {
    if (is_none()) return false;
    if (auto s = std::get_if<std::string>(&v)) return !s->empty();
    if (auto t = std::get_if<Text>(&v)) return !t->empty();
    if (auto l = std::get_if<JList>(&v)) return !l->empty();
    if (auto tp = std::get_if<JTuple>(&v)) return !tp->items.empty();
    if (std::holds_alternative<JElem>(v) || std::holds_alternative<JBytes>(v) ||
        std::holds_alternative<JDict>(v))
        return true;
    return as_int() != 0;
}

inline const JVal* JVal::get(const std::string& key) const {
    if (auto d = std::get_if<JDict>(&v)) {
        for (const auto& kv : *d)
            if (kv.first == key) return &kv.second;
    }
    return nullptr;
}

inline JVal jbytes(const void* p, std::size_t n) {
    JBytes b;
    b.data.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    return JVal(std::move(b));
}

// A window handle as a journal value.
inline JVal jh(Handle h) { return JVal(static_cast<unsigned long long>(h)); }

}  // namespace pellix::platform::simulated
