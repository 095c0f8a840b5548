// What a listener reads of a message item: its message key, its whole accessible text, the file
// name of a file card, and the reading (raw text, text, type, file name) that delivery works on.
#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::inbox_watch {

namespace {

using platform::PatternKind;

// A guarded read of a text property: absent, none, empty or an error all give the empty text.
template <class Fn>
Text read_trimmed(Fn&& fn) {
    try {
        return host::str_strip(fn().value_or(Text()));
    } catch (...) {
        host::rethrow_if_interrupt();
        return Text();
    }
}

const std::vector<Text>& file_extensions() {
    static const std::vector<Text> exts{u".ppt", u".pptx", u".doc", u".docx", u".xls", u".xlsx", u".pdf",
                                        u".zip", u".rar", u".7z",  u".txt",  u".csv", u".py",   u".png",
                                        u".jpg", u".jpeg", u".bmp", u".gif", u".webp"};
    return exts;
}

}  // namespace

std::optional<std::string> boundary_key(const std::optional<Element>& item) {
    if (!item) return std::nullopt;
    return deskkit::runtime_id_hex(*item);
}

bool same_item(const Element& a, const Element& b) {
    try {
        return platform::backend().uia().same_element(a, b);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

Text get_full_uia_text(const std::optional<Element>& item) {
    if (!item) return Text();
    auto& uia = platform::backend().uia();
    const Text name = read_trimmed([&] { return uia.name(*item); });
    const Text legacy = read_trimmed([&]() -> platform::Prop<Text> {
        auto pattern = uia.pattern(*item, PatternKind::LegacyIAccessible);
        if (!pattern) return std::nullopt;
        return uia.legacy_name(*pattern);
    });
    return host::str_strip(!legacy.empty() ? legacy : name);
}

std::optional<Text> extract_file_name(const std::optional<Element>& item, const std::optional<Text>& raw_text) {
    Text full = get_full_uia_text(item);
    if (full.empty() && raw_text && !raw_text->empty()) full = host::str_strip(*raw_text);
    if (full.empty()) return std::nullopt;
    std::vector<Text> lines;
    for (const auto& line : host::str_splitlines(full)) {
        Text t = host::str_strip(line);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    if (lines.empty()) return std::nullopt;
    static const Text marker = u"文件";
    if (lines.front().compare(0, marker.size(), marker) == 0 && lines.size() >= 2) return lines[1];
    for (const auto& line : lines) {
        const Text lower = host::str_lower(line);
        for (const auto& ext : file_extensions())
            if (lower.find(ext) != Text::npos) return line;
    }
    return std::nullopt;
}

Reading read_item(const Element& item, const std::optional<Text>& raw_text) {
    Reading r;
    r.raw_text = raw_text ? *raw_text : bubble_text::extract_text_deep(item);
    r.text = host::str_rstrip(r.raw_text);
    if (r.text.empty()) r.text = host::str_rstrip(get_full_uia_text(item));
    const bool ends_in_space =
        !r.raw_text.empty() && host::str_isspace(r.raw_text.substr(r.raw_text.size() - 1));
    // A trailing low surrogate belongs to a character that is never white space.
    r.type = ends_in_space ? MessageType::TEXT : bubble_text::classify_by_classname(item);
    if (r.type == MessageType::FILE) r.file_name = extract_file_name(item, r.raw_text);
    return r;
}

std::optional<MessageContent> content_of(const Reading& r) {
    // Whole: a new message that differs from an old one only far into its text (a sign-up list
    // grown by a name) is another message.
    Text body = host::str_strip(r.type == MessageType::FILE && r.file_name ? *r.file_name : r.text);
    if (body.empty()) return std::nullopt;
    return MessageContent{r.type, std::move(body)};
}

}  // namespace pellix::core::inbox_watch
