// Wrong input of the facade's operations, answered before anything touches the client (the method
// guard asks here before it looks for the driver): a title, text, path, interval or callback of the
// wrong type or value, or a setting the operation reads that the host cannot convert, gives the
// operation's failure value and one line that names the argument or setting and what was wrong.
// A wrong type or value is an error; an empty title or text is refused with a warning.
#include <cmath>
#include <string>

#include "core/inbox_watch/inbox_watch.h"
#include "core/input/copytray.h"
#include "core/input/typepost.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/settings.h"

namespace pellix::core::wechat {

namespace {

class Check {
public:
    Check(const char* op, const char* not_done, const host::Object& arguments)
        : op_(op), not_done_(not_done), args_(arguments) {}

    host::Object arg(const char* name) const { return args_.get(name); }

    // A chat title (`target` of the sends): a str that is not blank, and can be written whole.
    bool title(const char* name) const {
        const host::Object v = arg(name);
        if (!v.is_none() && !v.is_str()) return wrong(name, u"应为 str（会话标题）", v);
        if (v.is_none() || !host::call_method(v, "strip", {}).truthy()) return empty(name, v);
        return writable(name, v);
    }

    // A message: a str that is not blank (it is sent with its ends trimmed), and can be written whole.
    bool text(const char* name) const {
        const host::Object v = arg(name);
        if (!v.is_none() && !v.is_str()) return wrong(name, u"应为 str", v);
        if (v.is_none() || !host::call_method(v, "strip", {}).truthy()) return empty(name, v);
        return writable(name, v);
    }

    // The path of an existing file, as a str or an os.PathLike.
    bool file(const char* name) const {
        const host::Object v = arg(name);
        if (!host::is_path_like(v)) return wrong(name, u"应为 str 或 os.PathLike（文件路径）", v);
        if (v.is_none()) return empty(name, v);
        const std::optional<Text> path = host::call(host::import_attr("os", "fspath"), {v.value()}).as_text();
        if (!path) return wrong(name, u"应为 str 或 os.PathLike（文件路径）", v);
        if (path->empty()) return empty(name, v);
        if (copytray::existing_files({*path}).empty())
            return wrong(name, copytray::names_folder(*path) ? u"是文件夹，不是文件" : u"指向的文件不存在", v);
        return false;
    }

    // Seconds: a finite number (`none_ok`: or None; `negative_ok`: of any sign).
    bool seconds(const char* name, bool none_ok, bool negative_ok) const {
        const host::Object v = arg(name);
        if (v.is_none() && none_ok) return false;
        if (!host::is_real_number(v)) return wrong(name, none_ok ? u"应为数字（秒）或 None" : u"应为数字（秒）", v);
        const double s = v.to_float();
        if (std::isnan(s) || std::isinf(s) || (!negative_ok && s < 0))
            return wrong(name, negative_ok ? u"应为有限的秒数" : u"应为不小于 0 的有限秒数", v);
        return false;
    }

    // A number of times: None, or what the host's int() takes.
    bool count(const char* name) const {
        const host::Object v = arg(name);
        return !v.is_none() && refused_by("int", name, u"应为整数（次数）或 None", v);
    }

    // A callback that can take the arguments it will be given: `given` of them, or (0) as many as a
    // listener gives its callback. `shape` is how it is called.
    bool callback(const char* name, int given, const char16_t* shape) const {
        const host::Object v = arg(name);
        if (!host::is_callable(v)) {
            logger().error("[%s] 参数 %s 不可调用（收到 %r），应为函数 %s，%s", {op_, name, v.value(), Text(shape), not_done_});
            return true;
        }
        const int n = given > 0 ? given : inbox_watch::callback_arguments(v);
        if (host::takes_call_of(v, n)) return false;
        const host::Object declared = host::call(host::import_attr("inspect", "signature"), {v.value()});
        logger().error("[%s] 参数 %s 接不了要给它的 %d 个参数（收到 %r，参数为 %s），应为函数 %s，%s",
                       {op_, name, static_cast<long long>(n), v.value(), declared.str(), Text(shape), not_done_});
        return true;
    }

    // settings.<name>, as the operation will read it: a whole number (`whole`) or finite seconds.
    bool setting(const char* name, bool whole) const {
        try {
            const host::Value n = host::setting_number(name, whole);
            if (whole || !std::isinf(host::py_float(n))) return false;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        host::Value now;
        try {
            now = host::setting(name, host::Value());
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        logger().error("[%s] 设置 settings.%s 应为%s，现在是 %r，%s",
                       {op_, name, Text(whole ? u"整数（int() 能转换的值）" : u"有限的秒数（float() 能转换的值）"), now,
                        not_done_});
        return true;
    }

    // The file-ready tries and interval a listener's automatic save of files will use: the
    // arguments, or where they are None the settings.
    bool file_ready() const {
        if (!arg("auto_save_file").truthy()) return false;
        try {
            host::resolve_file_ready(arg("file_ready_tries").value(), arg("file_ready_interval").value());
            return false;
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().error("[%s] 设置 %s，%s", {op_, host::exception_value(), not_done_});
            return true;
        }
    }

    // add_listens' titles: one title, or a collection of them (a list, a tuple, ...).
    bool titles(const char* name) const {
        const host::Object v = arg(name);
        if (v.is_str()) return false;
        if (!v.truthy()) {
            logger().warning("[%s] 参数 %s 里没有会话标题（%r），%s", {op_, name, v.value(), not_done_});
            return true;
        }
        return refused_by("iter", name, u"应为会话标题的列表或 str", v);
    }

    // stop_listen's title: a str (empty: every listener) or None.
    bool optional_title(const char* name) const {
        const host::Object v = arg(name);
        if (!v.is_none() && !v.is_str()) return wrong(name, u"应为 str", v);
        return false;
    }

private:
    // A text holding U+0000 would be written only up to it (typepost::holds_nul).
    bool writable(const char* name, const host::Object& v) const {
        if (!typepost::holds_nul(v.as_text().value_or(Text()))) return false;
        return wrong(name, u"里有 NUL 字符（U+0000），输入框只收得下它前面的字", v);
    }

    // The host's builtin `conversion` (int, iter) refuses the argument's value.
    bool refused_by(const char* conversion, const char* name, const char16_t* should, const host::Object& v) const {
        try {
            host::call(host::import_attr("builtins", conversion), {v.value()});
            return false;
        } catch (...) {
            host::rethrow_if_interrupt();
            return wrong(name, should, v);
        }
    }
    bool wrong(const char* name, const char16_t* should, const host::Object& got) const {
        logger().error("[%s] 参数 %s %s，收到 %r，%s", {op_, name, Text(should), got.value(), not_done_});
        return true;
    }
    bool empty(const char* name, const host::Object& got) const {
        logger().warning("[%s] 参数 %s 为空（%r），%s", {op_, name, got.value(), not_done_});
        return true;
    }

    const char* op_;
    const char* not_done_;
    const host::Object& args_;
};

}  // namespace

bool checks_arguments(const Text& op) {
    for (const char16_t* known : {u"open_or_focus_child_window", u"close_chat_window", u"send_message", u"send_file",
                                  u"add_listen_chat", u"add_listens", u"get_new_message", u"stop_listen"})
        if (op == known) return true;
    return false;
}

bool refuse_wrong_input(const Text& op, const host::Object& arguments) {
    if (op == u"open_or_focus_child_window") return Check("open_or_focus_child_window", "未打开窗口", arguments).title("title");
    if (op == u"close_chat_window") return Check("close_chat_window", "未关闭窗口", arguments).title("title");
    if (op == u"send_message") {
        const Check c("send_message", "未发送", arguments);
        return c.title("target") || c.text("text") || c.seconds("wait_seconds", false, false) ||
               c.setting("send_retries", true) || c.setting("send_interval", false);
    }
    if (op == u"send_file") {
        const Check c("send_file", "未发送", arguments);
        return c.title("target") || c.file("file_path") || c.seconds("wait_seconds", false, false) ||
               c.setting("send_interval", false);
    }
    if (op == u"add_listen_chat") {
        const Check c("add_listen_chat", "未添加监听", arguments);
        return c.title("title") || c.callback("on_new", 0, u"on_new(title, msg) 或 on_new(title, msg, reply)") ||
               c.seconds("interval_sec", true, true) || c.count("file_ready_tries") ||
               c.seconds("file_ready_interval", true, true) || c.file_ready();
    }
    if (op == u"add_listens") {
        const Check c("add_listens", "未添加监听", arguments);
        return c.titles("titles") || c.seconds("poll_sec", true, true) || c.count("file_ready_tries") ||
               c.seconds("file_ready_interval", true, true) || c.file_ready();
    }
    if (op == u"get_new_message") {
        const Check c("get_new_message", "未启动监听", arguments);
        return c.callback("on_new", 2, u"on_new(chatwnd, msgs)") || c.seconds("interval_sec", false, false);
    }
    if (op == u"stop_listen") {
        const Check c("stop_listen", "未停止任何监听", arguments);
        return c.optional_title("title") || c.seconds("timeout", true, true);
    }
    return false;
}

}  // namespace pellix::core::wechat
