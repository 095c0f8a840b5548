// The journaled call of every interface operation: fault check, the operation, and a record made
// before the call returns.
#pragma once

#include <type_traits>

#include "platform/sim/element.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

// ---------------------------------------------------------------- encoding values for the journal
JVal enc(const Element& e);
JVal enc(const Text& t);
JVal enc(const Rect& r);
JVal enc(const Point& p);
JVal enc(const InputRecord& r);
JVal enc(const Pattern& p);
JVal enc(const SendResult& r);
JVal enc(const ThreadPid& t);
JVal enc(const MsgArg& a);
// a monitor as ((its rectangle), (its work area))
inline JVal enc(const Monitor& m) { return JVal(JTuple{{enc(m.area), enc(m.work)}}); }
inline JVal enc(const RegKey& k) { return JVal(static_cast<unsigned long long>(k.handle())); }
inline JVal enc(bool b) { return JVal(b); }
inline JVal enc(std::int32_t v) { return JVal(v); }
inline JVal enc(std::uint32_t v) { return JVal(v); }
inline JVal enc(std::uint8_t v) { return JVal(static_cast<unsigned>(v)); }
inline JVal enc(std::uint16_t v) { return JVal(static_cast<unsigned>(v)); }
inline JVal enc(std::int64_t v) { return JVal(static_cast<long long>(v)); }
inline JVal enc(std::uint64_t v) { return JVal(static_cast<unsigned long long>(v)); }
inline JVal enc(double v) { return JVal(v); }
inline JVal enc(void* p) { return JVal(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p))); }
inline JVal enc(const std::string& s) { return JVal(s); }
template <class T>
JVal enc(const std::vector<T>& v);
template <class T>
JVal enc(const std::optional<T>& o) { return o ? enc(*o) : JVal(); }
template <class T>
JVal enc(const std::vector<T>& v) {
    JList l;
    for (const auto& x : v) l.push_back(enc(x));
    return JVal(std::move(l));
}

// ---------------------------------------------------------------- fault results
// The items of a list or tuple value; null for other values.
inline const std::vector<JVal>* jitems(const JVal& v) {
    if (auto l = std::get_if<JList>(&v.v)) return l;
    if (auto t = std::get_if<JTuple>(&v.v)) return &t->items;
    return nullptr;
}
// Converts a scripted failure result to the operation's return type.
template <class R>
struct FaultResult;

template <>
struct FaultResult<bool> {
    static bool get(const JVal& v) { return v.truthy(); }
};
template <class I>
struct IntFaultResult {
    static I get(const JVal& v) { return static_cast<I>(v.as_int()); }
};
// On the basic integer types: the fixed-width names alias different ones per platform (int64_t is
// long on Linux and long long on Windows), so specialising on them would collide or leave gaps.
template <> struct FaultResult<int> : IntFaultResult<int> {};
template <> struct FaultResult<unsigned int> : IntFaultResult<unsigned int> {};
template <> struct FaultResult<long> : IntFaultResult<long> {};
template <> struct FaultResult<unsigned long> : IntFaultResult<unsigned long> {};
template <> struct FaultResult<long long> : IntFaultResult<long long> {};
template <> struct FaultResult<unsigned long long> : IntFaultResult<unsigned long long> {};
template <> struct FaultResult<double> {
    static double get(const JVal& v) {
        if (auto d = std::get_if<double>(&v.v)) return *d;
        return static_cast<double>(v.as_int());
    }
};
template <> struct FaultResult<void*> {
    static void* get(const JVal& v) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v.as_int())); }
};
template <> struct FaultResult<Text> {
    static Text get(const JVal& v) {
        if (auto t = std::get_if<Text>(&v.v)) return *t;
        return Text{};
    }
};
template <> struct FaultResult<SendResult> {
    static SendResult get(const JVal& v) {
        if (auto l = jitems(v)) {
            SendResult r;
            if (l->size() > 0) r.ok = (*l)[0].truthy();
            if (l->size() > 1) r.result = static_cast<std::uintptr_t>((*l)[1].as_int());
            return r;
        }
        return SendResult{v.truthy(), 0};
    }
};
template <> struct FaultResult<ThreadPid> {
    static ThreadPid get(const JVal& v) {
        ThreadPid t;
        if (auto l = jitems(v)) {
            if (l->size() > 0) t.tid = static_cast<std::uint32_t>((*l)[0].as_int());
            if (l->size() > 1) t.pid = static_cast<std::uint32_t>((*l)[1].as_int());
        }
        return t;
    }
};
template <> struct FaultResult<Rect> {
    static Rect get(const JVal& v) {
        Rect r;
        if (auto l = jitems(v); l && l->size() == 4)
            r = Rect{static_cast<std::int32_t>((*l)[0].as_int()), static_cast<std::int32_t>((*l)[1].as_int()),
                     static_cast<std::int32_t>((*l)[2].as_int()), static_cast<std::int32_t>((*l)[3].as_int())};
        return r;
    }
};
template <> struct FaultResult<Point> {
    static Point get(const JVal& v) {
        Point p;
        if (auto l = jitems(v); l && l->size() == 2)
            p = Point{static_cast<std::int32_t>((*l)[0].as_int()), static_cast<std::int32_t>((*l)[1].as_int())};
        return p;
    }
};
template <> struct FaultResult<Monitor> {
    static Monitor get(const JVal& v) {
        Monitor m;
        if (auto l = jitems(v); l && l->size() == 2) m = Monitor{FaultResult<Rect>::get((*l)[0]), FaultResult<Rect>::get((*l)[1])};
        return m;
    }
};
template <class T>
struct FaultResult<std::vector<T>> {
    static std::vector<T> get(const JVal& v) {
        std::vector<T> out;
        if (auto l = jitems(v))
            for (const auto& x : *l) out.push_back(FaultResult<T>::get(x));
        return out;
    }
};
template <class T>
struct FaultResult<std::optional<T>> {
    static std::optional<T> get(const JVal& v) {
        if (v.is_none()) return std::nullopt;
        return FaultResult<T>::get(v);
    }
};
// Results that cannot be scripted: the fault can only throw or delay.
template <> struct FaultResult<Element> {
    static Element get(const JVal&) { throw PlatformError("fault", 0, "an element result cannot be scripted"); }
};
template <> struct FaultResult<Pattern> {
    static Pattern get(const JVal&) { throw PlatformError("fault", 0, "a pattern result cannot be scripted"); }
};
template <> struct FaultResult<RegKey> {
    static RegKey get(const JVal&) { throw PlatformError("fault", 0, "a registry key cannot be scripted"); }
};

// ---------------------------------------------------------------- the call
[[noreturn]] void throw_fault(const std::string& op, FaultError e);
std::string error_class(const std::exception& e);

// The calls a thread is inside; only the outermost one lets the client's due reactions happen
// first (a nested call is part of the same look at the desktop).
inline thread_local int journaled_depth = 0;

struct JournaledDepth {
    JournaledDepth() { ++journaled_depth; }
    ~JournaledDepth() { --journaled_depth; }
    JournaledDepth(const JournaledDepth&) = delete;
    JournaledDepth& operator=(const JournaledDepth&) = delete;
};

template <class R, class Body>
R journaled(const char* iface, const char* op, JList args, Body&& body) {
    Sim& s = platform::sim();
    if (journaled_depth == 0) s.clock().catch_up();
    const JournaledDepth depth;
    Record rec;
    rec.thread = thread_label();
    rec.iface = iface;
    rec.op = op;
    rec.args = std::move(args);
    std::shared_ptr<Fault> fault;
    auto finish = [&](JVal result) {
        rec.time = s.clock().now();
        rec.result = std::move(result);
        s.journal().add(std::move(rec));
    };
    try {
        // inside the try: a predicate that raises (an interruption) still leaves its record
        fault = s.faults().check(op, rec.args);
        if (fault) {
            if (fault->spec.delay > 0) s.clock().sleep(fault->spec.delay);
            if (fault->spec.error != FaultError::None) throw_fault(op, fault->spec.error);
            if (fault->spec.result) {
                if constexpr (std::is_void_v<R>) {
                    finish(JVal());
                    return;
                } else {
                    R r = FaultResult<R>::get(*fault->spec.result);
                    finish(*fault->spec.result);
                    return r;
                }
            }
        }
        if constexpr (std::is_void_v<R>) {
            body();
            finish(JVal());
        } else {
            R r = body();
            finish(enc(r));
            return r;
        }
    } catch (const std::exception& e) {
        rec.time = s.clock().now();
        rec.error = error_class(e);
        rec.error_message = e.what();
        s.journal().add(std::move(rec));
        throw;
    }
}

}  // namespace pellix::platform::simulated
