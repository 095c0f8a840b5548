// Own messages: every send (main chat input, pop-out input, the user typing) shows the chat its
// own items echo_delay later, which a listener then has to tell apart from incoming messages.
#include <filesystem>
#include <system_error>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

bool has_image_extension(const Text& path) {
    auto dot = path.find_last_of(u'.');
    auto slash = path.find_last_of(u"\\/");
    if (dot == Text::npos || (slash != Text::npos && dot < slash)) return false;
    Text ext = lower_ascii(path.substr(dot));
    for (const char16_t* e : {u".png", u".jpg", u".jpeg", u".gif", u".bmp", u".webp"})
        if (ext == e) return true;
    return false;
}

namespace {

Text base_name(const Text& path) {
    auto slash = path.find_last_of(u"\\/");
    return slash == Text::npos ? path : path.substr(slash + 1);
}

// The card's size line, from the file on disk when it can be read. The path goes to the file
// system as UTF-16 (a narrow path would be read in the ANSI code page on Windows).
Text size_line(const Text& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec) return u"0B";
    const auto bytes = static_cast<long long>(size);
    if (bytes < 1024) return u16(std::to_string(bytes) + "B");
    return u16(std::to_string((bytes + 1023) / 1024) + "K");
}

}  // namespace

void Client::append_own_items_later(const std::shared_ptr<Chat>& chat, std::vector<SentRecord> records) {
    if (records.empty()) return;
    std::weak_ptr<Chat> weak = chat;
    later(s_.knob_d("echo_delay"), [this, weak, records = std::move(records)] {
        auto c = weak.lock();
        if (!c) return;
        for (const auto& r : records) append_own_item(c, r);
    });
}

void Client::append_own_item(const std::shared_ptr<Chat>& chat, const SentRecord& record) {
    ChatItem item;
    item.own = true;
    item.avatar = "none";
    if (record.kind == "text") {
        item.kind = "text";
        item.class_name = u"mmui::ChatTextItemView";
        item.name = record.text;
    } else if (record.kind == "image" || (!record.files.empty() && has_image_extension(record.files.front()))) {
        item.kind = "image";
        item.class_name = u"mmui::ChatBubbleReferItemView";
        item.name = u"图片";
    } else {
        const Text path = record.files.empty() ? Text() : record.files.front();
        item.kind = "file";
        item.class_name = u"mmui::ChatBubbleItemView";
        item.file_name = base_name(path);
        item.file_size = size_line(path);
        item.name = Text(u"文件\n") + item.file_name + u"\n" + item.file_size;
        const double sending = s_.knob_d("own_file_send_time");
        item.states = sending > 0 ? std::vector<FileState>{{"发送中", sending}, {"done", 0}}
                                  : std::vector<FileState>{{"done", 0}};
    }
    append_item(chat, std::move(item), std::nullopt);
    s_.event("own_item", {{"chat", JVal(chat->title)}, {"kind", JVal(record.kind)}});
}

void Client::append_forwarded_later(const std::shared_ptr<Chat>& chat, const ChatItem& item, const Text& message) {
    ChatItem copy = item;
    copy.own = true;
    copy.sender.clear();
    copy.avatar = "none";
    copy.automation_id.reset();
    copy.download_path.clear();
    copy.in_popout = copy.in_main = ItemNodes{};
    if (copy.kind == "file") copy.states = {{"done", 0}};
    std::weak_ptr<Chat> weak = chat;
    later(s_.knob_d("echo_delay"), [this, weak, copy, message] {
        auto c = weak.lock();
        if (!c) return;
        append_item(c, copy, std::nullopt);
        s_.event("own_item", {{"chat", JVal(c->title)}, {"kind", JVal("forward")}});
        if (!message.empty()) append_own_item(c, SentRecord{"text", message, {}, "forward"});
    });
}

void Client::user_sends(const std::shared_ptr<Chat>& chat, const std::optional<Text>& text,
                        const std::optional<Text>& file) {
    std::vector<SentRecord> records;
    if (file) {
        records.push_back(SentRecord{has_image_extension(*file) ? "image" : "file", u"", {*file}, "user"});
        chat->sent.push_back(records.back());
    }
    if (text) {
        records.push_back(SentRecord{"text", *text, {}, "user"});
        chat->sent.push_back(records.back());
        chat->last_message = *text;
    }
    append_own_items_later(chat, std::move(records));
}

}  // namespace pellix::platform::simulated
