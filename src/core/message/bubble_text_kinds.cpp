// Message kinds and the classification rules over class name, AutomationId and accessible texts.
#include "core/message/bubble_text.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::bubble_text {

using platform::backend;

const std::vector<MessageTypeInfo>& message_types() {
    static const std::vector<MessageTypeInfo> types{
        {MessageType::TEXT, "TEXT", "text"},         {MessageType::IMAGE, "IMAGE", "image"},
        {MessageType::VOICE, "VOICE", "voice"},      {MessageType::VIDEO, "VIDEO", "video"},
        {MessageType::FILE, "FILE", "file"},         {MessageType::SYSTEM, "SYSTEM", "system"},
        {MessageType::TIME, "TIME", "time"},         {MessageType::TRANSFER, "TRANSFER", "transfer"},
        {MessageType::RED_ENVELOPE, "RED_ENVELOPE", "hongbao"},
    };
    return types;
}

namespace {

// One guarded read, trimmed; empty when it fails or yields nothing.
template <class Read>
Text trimmed(Read&& read) {
    try {
        const auto value = read();
        return value ? host::str_strip(*value) : Text();
    } catch (...) {
        host::rethrow_if_interrupt();
        return Text();
    }
}

bool starts_with(const Text& s, const Text& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool contains(const Text& s, const Text& part) { return s.find(part) != Text::npos; }

Text first_nonblank_line(const Text& text) {
    for (const auto& line : host::str_splitlines(text)) {
        Text t = host::str_strip(line);
        if (!t.empty()) return t;
    }
    return Text();
}

}  // namespace

ItemTexts read_item_texts(const std::optional<Element>& item) {
    ItemTexts out;
    if (!item || !*item) return out;
    auto& uia = backend().uia();
    const Element& e = *item;
    out.cls = trimmed([&] { return uia.class_name(e); });
    out.auto_id = trimmed([&] { return uia.automation_id(e); });
    out.name = trimmed([&] { return uia.name(e); });
    out.legacy_name = trimmed([&]() -> platform::Prop<Text> {
        auto legacy = uia.pattern(e, platform::PatternKind::LegacyIAccessible);
        if (!legacy) return std::nullopt;
        return uia.legacy_name(*legacy);
    });
    return out;
}

MessageType classify_texts(const ItemTexts& t) {
    const Text& full = !t.legacy_name.empty() ? t.legacy_name : t.name;
    if (t.cls == u"mmui::ChatTextItemView") return MessageType::TEXT;
    if (t.cls == u"mmui::ChatVoiceItemView") return MessageType::VOICE;
    if (t.cls == u"mmui::ChatBubbleReferItemView") {
        if (starts_with(full, u"图片")) return MessageType::IMAGE;
        if (starts_with(full, u"视频")) return MessageType::VIDEO;
        if (contains(full, u"微信红包")) return MessageType::RED_ENVELOPE;
        if (contains(full, u"转账")) return MessageType::TRANSFER;
        return MessageType::IMAGE;
    }
    if (t.cls == u"mmui::ChatBubbleItemView") {
        const Text first = first_nonblank_line(full);
        if (starts_with(first, u"文件")) return MessageType::FILE;
        if (contains(first, u"图片")) return MessageType::IMAGE;
        if (contains(first, u"视频")) return MessageType::VIDEO;
        return MessageType::FILE;
    }
    if (t.cls == u"mmui::ChatItemView" && t.auto_id.empty()) return MessageType::SYSTEM;
    if (starts_with(full, u"图片")) return MessageType::IMAGE;
    if (starts_with(full, u"语音")) return MessageType::VOICE;
    if (starts_with(full, u"视频")) return MessageType::VIDEO;
    if (starts_with(full, u"文件")) return MessageType::FILE;
    return MessageType::TEXT;
}

MessageType classify_by_classname(const std::optional<Element>& item) {
    return classify_texts(read_item_texts(item));
}

}  // namespace pellix::core::bubble_text
