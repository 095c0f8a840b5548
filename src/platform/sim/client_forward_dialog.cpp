// The client's forward dialog ("微信发送给"), opened by a message menu's "转发": in front, at the
// top of the z-order, centred on the main window. Its content comes with the forwarding stage.
#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {
constexpr int kDialogWidth = 560, kDialogHeight = 640;
JVal jh(Handle h) { return JVal(static_cast<unsigned long long>(h)); }
}  // namespace

void Client::open_forward_dialog(const ItemRef& item) {
    if (!running_) return;
    JVal key = item_key(item) ? JVal(*item_key(item)) : JVal();
    if (auto d = s_.window(forward_dialog_); d && d->alive) {
        s_.set_foreground(d->handle);
        s_.event("forward_dialog_opened", {{"window", jh(d->handle)}, {"item", key}, {"item_kind", JVal(item->kind)},
                                           {"again", JVal(true)}});
        return;
    }
    auto main = main_window();
    const Rect base = main ? main->rect : Rect{0, 0, 1920, 1080};
    const int cx = (base.left + base.right) / 2, cy = (base.top + base.bottom) / 2;
    WindowSpec spec;
    spec.cls = u"Qt51514QWindowIcon";
    spec.title = u"微信发送给";
    spec.rect = Rect{cx - kDialogWidth / 2, cy - kDialogHeight / 2, cx + kDialogWidth / 2, cy + kDialogHeight / 2};
    spec.pid = kClientPid;
    spec.tid = kClientTid;
    spec.element_class = u"mmui::SessionPickerWindow";
    spec.name = u"微信发送给";
    spec.role = "forward_dialog";
    auto w = s_.add_window(spec);
    forward_dialog_ = w->handle;
    s_.set_foreground(w->handle);   // the client's own activation
    s_.event("forward_dialog_opened", {{"window", jh(w->handle)}, {"item", key}, {"item_kind", JVal(item->kind)},
                                       {"again", JVal(false)}});
}

}  // namespace pellix::platform::simulated
