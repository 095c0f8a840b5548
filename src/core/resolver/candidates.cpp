// The search pop-over's candidate list: finding it, waiting until it has rows, and reading the
// names of the contacts and group-chat sections in row order.
#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"

namespace pellix::core::resolver {

namespace {

constexpr long SEARCH_LIST_CAP = 12000;
constexpr double MIN_LIST_WAIT = 0.1;
constexpr double LIST_PAUSE = 0.03;

}  // namespace

Node SelectorResolver::find_search_list(const Node& root) {
    Node main = root ? root : get_main_window();
    if (!main) return std::nullopt;
    auto is_search_list = [](const Node& n) {
        try {
            return props::control_type(n) == u"ListControl" && props::class_name(n) == u"mmui::XTableView" &&
                   props::automation_id(n) == u"search_list";
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };
    return first_match(main, is_search_list, SEARCH_LIST_CAP);
}

bool SelectorResolver::wait_search_list_ready(const Node& root, double timeout) {
    const double deadline = props::clock().now() + (MIN_LIST_WAIT > timeout ? MIN_LIST_WAIT : timeout);
    while (props::clock().now() < deadline) {
        Node list = find_search_list(root);
        if (list) {
            try {
                if (!props::uia().children(*list).empty()) return true;
            } catch (...) {
                host::rethrow_if_interrupt();
                return true;   // rows that cannot be read count as there
            }
        }
        host::interruptible_sleep(LIST_PAUSE);
    }
    return false;
}

std::vector<Text> SelectorResolver::collect_candidates_both_sections(const Node& root) {
    Node list = find_search_list(root);
    if (!list) return {};

    // First pass: one name per row, in row order (empty when the row shows none).
    std::vector<Text> rows;
    try {
        for (const Element& row : props::uia().children(*list)) {
            if (props::control_type(row) != u"ListItemControl") continue;
            Text nm = host::str_strip(props::name(row));
            if (nm.empty()) {
                try {
                    for (const Element& c : props::uia().children(row)) {
                        if (props::control_type(c) != u"TextControl") continue;
                        Text t = host::str_strip(props::name(c));
                        if (!t.empty()) {
                            nm = t;
                            break;
                        }
                    }
                } catch (...) {
                    host::rethrow_if_interrupt();
                    nm.clear();
                }
            }
            rows.push_back(nm);
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // keep the rows read so far
    }
    if (rows.empty()) return {};

    // Second pass: the rows under the "联系人" and "群聊" headers, up to a trailing section.
    enum class Section { None, Contacts, Groups } section = Section::None;
    std::vector<Text> out;
    for (const Text& nm : rows) {
        if (nm.empty()) continue;
        if (nm == u"联系人") {
            section = Section::Contacts;
            continue;
        }
        if (nm == u"群聊") {
            section = Section::Groups;
            continue;
        }
        if (nm == u"服务号" || nm == u"聊天记录") {
            if (section != Section::None) break;
            continue;
        }
        if (section != Section::None && !props::starts_with(nm, u"查看全部")) out.push_back(nm);
    }
    return out;
}

}  // namespace pellix::core::resolver
