// Guarded reads, conversions and words shared by the popout_kit operations.
#include "core/popout_kit/reads.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::popout_kit {

double finite(double value, const char* what) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be a finite number");
    return value;
}

namespace detail {

using platform::backend;

const host::Logger& logger() {
    static const host::Logger* l = new host::Logger(MODULE_NAME);   // used until process exit
    return *l;
}

namespace {

template <class Read>
Text trimmed_or_empty(Read read) {
    try {
        auto v = read();
        return v ? host::str_strip(*v) : Text();
    } catch (...) {
        host::rethrow_if_interrupt();
        return Text();
    }
}

}  // namespace

Text class_name_or_empty(const Element& e) {
    if (!e) return Text();   // an entry that was no element: unreadable
    return trimmed_or_empty([&] { return backend().uia().class_name(e); });
}

Text control_type_or_empty(const Element& e) {
    if (!e) return Text();   // an entry that was no element: unreadable
    return trimmed_or_empty([&] { return backend().uia().control_type_name(e); });
}

Text name_or_empty(const Element& e) {
    if (!e) return Text();   // an entry that was no element: unreadable
    return trimmed_or_empty([&] { return backend().uia().name(e); });
}

platform::Rect rect_of(const Element& e) {
    if (!e) throw platform::ElementGone("BoundingRectangle", 0, "not an element");
    auto r = backend().uia().bounding_rectangle(e);
    if (!r) throw platform::PlatformError("BoundingRectangle", 0, "BoundingRectangle 不可用");
    return *r;
}

std::int32_t to_coord(double v, const char* what) {
    const double t = std::trunc(finite(v, what));
    // the low 32 bits, as a 32-bit field takes a larger integer
    const double m = std::fmod(t, 4294967296.0);
    const auto low = static_cast<std::uint32_t>(static_cast<std::int64_t>(m < 0 ? m + 4294967296.0 : m));
    return static_cast<std::int32_t>(low);
}

std::int32_t at_ratio(std::int32_t start, std::int64_t extent, double ratio) {
    return to_coord(static_cast<double>(start) + static_cast<double>(extent) * ratio, "point");
}

std::optional<platform::Rect> item_rect_for_click(const Element& item, const char* read_failed, const char* no_area) {
    platform::Rect r;
    try {
        r = rect_of(item);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning(read_failed, {host::exception_value()});
        return std::nullopt;
    }
    const std::int64_t w = width_of(r), h = height_of(r);
    if (w <= 0 || h <= 0) {
        logger().warning(no_area, {w, h});
        return std::nullopt;
    }
    return r;
}

bool item_held_still(const Element& item, const platform::Rect& aimed) {
    try {
        return rect_of(item) == aimed;
    } catch (...) {
        host::rethrow_if_interrupt();   // vanished meanwhile
        return false;
    }
}

long long expected_process(const Element& item) {
    try {
        return backend().uia().process_id(item).value_or(0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

long long menu_process(const Element& item, const char* road) {
    const long long pid = expected_process(item);
    if (pid == 0) logger().warning("%s: 读不出消息所属的进程，认不出哪个菜单是它的，不右键", {road});
    return pid;
}

double side_ratio(const Arg<double>& ratio, const char* what) {
    return std::max(0.0, std::min(1.0, finite(ratio.get(), what)));
}

Tries tries_of(const Arg<long long>& max_tries, const Arg<double>& retry_interval) {
    const long long count = std::max(1LL, max_tries.get());
    return Tries{count, std::max(0.0, finite(retry_interval.get(), "retry_interval"))};
}

void before_try(const Tries& tries, long long n) {
    if (n > 1 && tries.interval > 0) pause(tries.interval);
}

bool exists_now(const Element& e) { return platform::helpers::exists(e, 0.0, 0.0); }

void pause(double seconds) {
    host::interruptible_sleep(seconds);   // nothing when not positive
}

const std::vector<Text>& copy_words() {
    static const std::vector<Text> words{u"复制", u"Copy"};
    return words;
}

const std::vector<Text>& forward_words() {
    static const std::vector<Text> words{u"转发", u"Forward"};
    return words;
}

bool matches(const Text& name, const std::vector<Text>& words) {
    if (name.empty()) return false;
    for (const auto& w : words)
        if (!w.empty() && name.find(w) != Text::npos) return true;
    return false;
}

}  // namespace detail
}  // namespace pellix::core::popout_kit
