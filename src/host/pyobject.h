// An opaque handle to a host object (a parsed selector document, a strategy map, a list of texts,
// the named variables of a lookup), so that core code can read and build host data with the host's
// own semantics (truthiness, dict.get, iteration order, repr, float()) without touching Python
// itself. Every operation takes the GIL; none may be called while the caller holds a C++ lock that
// a Python thread could wait for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"

namespace pellix::host {

class Object {
public:
    Object() = default;                                  // None
    explicit Object(std::shared_ptr<PyRef> ref) : ref_(std::move(ref)) {}

    static Object text(const std::u16string& s);
    static Object number(double d);
    static Object list(const std::vector<Object>& items);
    static Object dict(const std::vector<std::pair<Object, Object>>& items);

    // A reference of its own to the same object (none stays none): the cycle collector counts it
    // apart from this one, so that two holders, each visiting its own, are each seen once.
    Object new_reference() const;

    bool is_none() const;
    // `self is other`: one host object, however many wrappers stand for it (each lookup that
    // hands one back makes a new wrapper). Needs no GIL.
    bool is(const Object& other) const;
    bool truthy() const;                                 // bool(obj)
    bool is_str() const;                                 // isinstance(obj, str)
    bool is_list() const;                                // isinstance(obj, list)
    bool is_dict() const;                                // isinstance(obj, dict)

    // The text when the object is a str, else none.
    std::optional<std::u16string> as_text() const;
    // obj.get(key, default): a missing method or a failing lookup raises as in the host.
    Object get(const char* key, const Object& default_value = Object()) const;
    Object get(const Object& key, const Object& default_value = Object()) const;
    bool contains(const char* key) const;                // key in obj
    std::vector<std::pair<Object, Object>> items() const;   // list(obj.items())
    std::vector<Object> elements() const;                // list(obj)
    std::u16string repr() const;                         // repr(obj)
    std::u16string str() const;                          // str(obj)
    double to_float() const;                             // float(obj)
    long long to_int() const;                            // int(obj)

    // For log arguments and the other host helpers.
    Value value() const { return Value(ref_); }
    const std::shared_ptr<PyRef>& ref() const { return ref_; }

private:
    std::shared_ptr<PyRef> ref_;   // empty: None (no GIL needed to make or drop one)
};

// A Python TypeError raised from core code.
[[noreturn]] void throw_type_error(const std::string& message);

}  // namespace pellix::host
