// Calls on host objects for core code that drives outside Python objects (a caller's callback,
// a driver passed in, record classes of outside modules): each operation takes the GIL itself, and
// a Python error passes as an exception carrying it (host::Logger::exception logs its traceback).
// No operation may be called while the caller holds a C++ lock that a Python thread could wait for.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/pyobject.h"
#include "host/value.h"
#include "platform/backend.h"

namespace pellix::host {

using Kwargs = std::vector<std::pair<std::string, Value>>;

// getattr(importlib.import_module(module), name).
Object import_attr(const char* module, const char* name);
// `from module import name`: as import_attr, but a missing name raises the host's ImportError.
Object import_from(const char* module, const char* name);
// fn(*args, **kwargs) and obj.name(*args, **kwargs).
Object call(const Object& fn, const std::vector<Value>& args, const Kwargs& kwargs = {});
Object call_method(const Object& obj, const char* name, const std::vector<Value>& args,
                   const Kwargs& kwargs = {});
// setattr(obj, name, value).
void set_attr(const Object& obj, const char* name, const Value& value);
// obj is True (the value True itself, not merely a true-like value).
bool is_true(const Object& obj);
// callable(obj).
bool is_callable(const Object& obj);
// float(obj) as a C++ double conversion takes it: a number (anything with __float__ or
// __index__), not a text.
bool is_real_number(const Object& obj);
// obj is None, a str or an os.PathLike.
bool is_path_like(const Object& obj);
// What `a, b = obj` raises when obj holds `got` items instead of `expected`: the host's ValueError
// with its own message. Nothing when the counts agree.
void check_unpack_count(std::size_t got, std::size_t expected);
// len(inspect.signature(fn).parameters); none when the host cannot report a signature.
std::optional<long long> parameter_count(const Object& fn);
// Whether fn's signature lets it take `n` arguments by position: n positional parameters, or a
// collector of extra positional ones (*args). False when the host cannot report a signature.
bool accepts_positional(const Object& fn, long long n);
// Whether fn can be called with `n` arguments by position and no other: inspect.signature(fn).bind
// takes them (no parameter left without a value). True when the host cannot report a signature.
bool takes_call_of(const Object& fn, long long n);
// The UI element as the host's Element object, and back (None gives none; anything else that is
// not an Element raises TypeError).
Value element_value(const platform::Element& e);
// The host object that a value stands for.
Object object_of(const Value& v);
std::optional<platform::Element> element_of(const Object& obj);
// hashlib.md5(text.encode("utf-8", "ignore")).hexdigest()
std::string md5_hex_utf8(const std::u16string& text);
// Raises the host's RuntimeError with this message.
[[noreturn]] void throw_runtime_error(const std::u16string& message);
// time.time(): the host's wall clock.
double wall_time();

}  // namespace pellix::host
