#include "core/inbox_watch/chatwnd.h"

#include <utility>

#include "core/inbox_watch/inbox_watch.h"
#include "core/input/typepost.h"
#include "host/gil.h"
#include "host/pycall.h"

namespace pellix::core::inbox_watch {

namespace {

// The argument `name` of the reply operation `op`, cleaned with the host's strip or rstrip; none,
// with a line that names it, when it is no str or nothing is left of it, or when a text to be
// written (`text`; a path names no file then) holds U+0000.
std::optional<host::Object> cleaned(const host::Object& title, const char* op, const char* name,
                                    const host::Object& arg, const char* how, bool text = false) {
    if (!arg.is_none() && !arg.is_str()) {
        logger().error("[%s] %s 未发送：参数 %s 应为 str，收到 %r", {title.value(), op, name, arg.value()});
        return std::nullopt;
    }
    host::Object value = arg.truthy() ? host::call_method(arg, how, {}) : host::Object::text(u"");
    if (!value.truthy()) {
        logger().warning("[%s] %s 未发送：参数 %s 为空（%r）", {title.value(), op, name, arg.value()});
        return std::nullopt;
    }
    if (text && typepost::holds_nul(value.as_text().value_or(Text()))) {
        logger().error("[%s] %s 未发送：参数 %s 里有 NUL 字符（U+0000），输入框只收得下它前面的字，收到 %r",
                       {title.value(), op, name, arg.value()});
        return std::nullopt;
    }
    return value;
}

// Holds the host lock `lock` for its scope.
class HostLockScope {
public:
    explicit HostLockScope(host::Object lock) : lock_(std::move(lock)) { host::call_method(lock_, "acquire", {}); }
    ~HostLockScope() noexcept(false) { host::call_method(lock_, "release", {}); }
    HostLockScope(const HostLockScope&) = delete;
    HostLockScope& operator=(const HostLockScope&) = delete;

private:
    host::Object lock_;
};

}  // namespace

ChatWnd::ChatWnd(host::Object title, host::Object reply_fn, host::Object lock)
    : title_(std::move(title)), reply_fn_(std::move(reply_fn)), lock_(std::move(lock)) {
    if (lock_.is_none()) lock_ = host::call(host::import_attr("threading", "Lock"), {});
}

host::Object ChatWnd::get(const host::Object& field) const {
    std::lock_guard<std::mutex> lk(mu_);
    return field;
}

void ChatWnd::put(host::Object& field, host::Object value) {
    host::GilHold gil;   // held references change with the GIL only (see visit_held)
    std::lock_guard<std::mutex> lk(mu_);
    std::swap(field, value);
}

void ChatWnd::visit_held(const std::function<void(const host::Object&)>& visit) const {
    std::lock_guard<std::mutex> lk(mu_);
    visit(title_);
    visit(reply_fn_);
    visit(lock_);
}

void ChatWnd::clear_held() {
    host::Object title, reply_fn, lock;   // dropped after the mutex
    std::lock_guard<std::mutex> lk(mu_);
    std::swap(title, title_);
    std::swap(reply_fn, reply_fn_);
    std::swap(lock, lock_);
}

void ChatWnd::update_reply_fn(const host::Object& fn) {
    HostLockScope held(lock());
    set_reply_fn(fn);
}

host::Object ChatWnd::locked_reply_fn() const {
    HostLockScope held(lock());
    return reply_fn();
}

std::optional<host::Object> ChatWnd::send(const std::optional<host::Object>& content, const char* mode,
                                          const char* warning) const {
    if (!content) return std::nullopt;
    const host::Object fn = locked_reply_fn();
    if (fn.is_none()) {
        logger().warning(warning, {title().value()});
        return std::nullopt;
    }
    return host::call(fn, {content->value(), mode});
}

std::optional<host::Object> ChatWnd::reply(const host::Object& text) {
    return send(cleaned(title(), "reply", "text", text, "rstrip", true), "text", "[%s] reply 失败：没有可用的回复函数。");
}

std::optional<host::Object> ChatWnd::reply_file(const host::Object& file_path) {
    return send(cleaned(title(), "reply_file", "file_path", file_path, "strip"), "file",
                "[%s] reply_file 失败：没有可用的回复函数。");
}

std::optional<host::Object> ChatWnd::reply_image(const host::Object& image_path) {
    return send(cleaned(title(), "reply_image", "image_path", image_path, "strip"), "image",
                "[%s] reply_image 失败：没有可用的回复函数。");
}

}  // namespace pellix::core::inbox_watch
