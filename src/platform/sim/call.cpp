// Journal encoding of argument and result values, and the errors of injected faults.
#include "platform/sim/call.h"

namespace pellix::platform::simulated {

JVal enc(const Element& e) {
    NodeRef n = Sim::node_of(e);
    if (!n) return JVal();
    return JVal(platform::sim().jelem(n));
}
JVal enc(const Text& t) { return JVal(t); }
JVal enc(const Rect& r) { return JVal(JTuple{{JVal(r.left), JVal(r.top), JVal(r.right), JVal(r.bottom)}}); }
JVal enc(const Point& p) { return JVal(JTuple{{JVal(p.x), JVal(p.y)}}); }
JVal enc(const InputRecord& r) { return jbytes(r.data(), r.size()); }
JVal enc(const Pattern& p) {
    auto* sp = dynamic_cast<SimPattern*>(p.impl());
    JDict d;
    d.emplace_back("pattern", JVal(pattern_name(p.kind())));
    d.emplace_back("element", sp ? JVal(platform::sim().jelem(sp->node)) : JVal());
    return JVal(std::move(d));
}
JVal enc(const SendResult& r) { return JVal(JTuple{{JVal(r.ok), JVal(static_cast<unsigned long long>(r.result))}}); }
JVal enc(const ThreadPid& t) { return JVal(JTuple{{JVal(t.tid), JVal(t.pid)}}); }
JVal enc(const MsgArg& a) { return a.text ? JVal(*a.text) : JVal(static_cast<long long>(a.value)); }

[[noreturn]] void throw_fault(const std::string& op, FaultError e) {
    switch (e) {
        case FaultError::Gone: throw ElementGone(op, 0x80040201, "element not available (injected)");
        case FaultError::Timeout: throw CallTimedOut(op, 0x80131505, "call timed out (injected)");
        default: throw PlatformError(op, static_cast<std::int64_t>(0x80004005), "call failed (injected)");
    }
}

std::string error_class(const std::exception& e) {
    if (dynamic_cast<const ElementGone*>(&e)) return "ElementGone";
    if (dynamic_cast<const CallTimedOut*>(&e)) return "CallTimedOut";
    if (dynamic_cast<const PlatformError*>(&e)) return "PlatformError";
    return "Exception";
}

}  // namespace pellix::platform::simulated
