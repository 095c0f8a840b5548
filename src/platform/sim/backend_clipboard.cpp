// Clipboard and global memory over the simulated desktop: one store with a holder, formats with
// byte blocks and a history of completed writes.
#include "platform/sim/call.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

class SimClipboard : public Clipboard {
public:
    explicit SimClipboard(Sim& s) : s_(s) {}

    bool open(Handle owner) override {
        return journaled<bool>("clipboard", "open", {enc(owner)}, [&] {
            auto lk = s_.lock();
            std::string me = thread_label();
            if (s_.clip_holder_thread_) return *s_.clip_holder_thread_ == me;
            if (s_.clip_held_opens_ > 0) {
                --s_.clip_held_opens_;
                s_.set_knob("clipboard_held", JVal(s_.clip_held_opens_));
                return false;
            }
            if (s_.clip_held_until_ >= 0 && s_.clock().now() < s_.clip_held_until_) return false;
            s_.clip_holder_thread_ = me;
            s_.clip_holder_window_ = owner;
            s_.clip_written_ = false;
            return true;
        });
    }

    bool close() override {
        return journaled<bool>("clipboard", "close", {}, [&] {
            auto lk = s_.lock();
            if (!holder()) return false;
            if (s_.clip_written_) {
                ClipWrite w;
                w.thread = *s_.clip_holder_thread_;
                w.window = s_.clip_holder_window_;
                w.formats = s_.clipboard_formats();
                s_.record_clipboard_write(std::move(w));
            }
            s_.clip_holder_thread_.reset();
            s_.clip_holder_window_ = 0;
            s_.clip_written_ = false;
            return true;
        });
    }

    bool empty() override {
        return journaled<bool>("clipboard", "empty", {}, [&] {
            auto lk = s_.lock();
            if (!holder()) return false;
            drop_store();
            s_.clip_written_ = true;
            return true;
        });
    }

    Handle set_data(std::uint32_t format, Handle block) override {
        return journaled<Handle>("clipboard", "set_data", {enc(format), enc(block)}, [&] {
            auto lk = s_.lock();
            if (!holder()) return Handle(0);
            auto b = s_.blocks_.find(block);
            if (b == s_.blocks_.end() || b->second.freed) return Handle(0);
            auto old = s_.clip_formats_.find(format);
            if (old != s_.clip_formats_.end() && old->second != block) s_.free_block(old->second);
            b->second.owned_by_clipboard = true;
            s_.clip_formats_[format] = block;
            s_.clip_written_ = true;
            return block;
        });
    }

    Handle get_data(std::uint32_t format) override {
        return journaled<Handle>("clipboard", "get_data", {enc(format)}, [&] {
            auto lk = s_.lock();
            if (!holder()) return Handle(0);
            auto it = s_.clip_formats_.find(format);
            return it == s_.clip_formats_.end() ? Handle(0) : it->second;
        });
    }

    bool is_format_available(std::uint32_t format) override {
        return journaled<bool>("clipboard", "is_format_available", {enc(format)}, [&] {
            auto lk = s_.lock();
            return s_.clip_formats_.count(format) > 0;
        });
    }

    Handle global_alloc(std::uint32_t flags, std::size_t bytes) override {
        return journaled<Handle>("clipboard", "global_alloc", {enc(flags), enc(static_cast<std::uint64_t>(bytes))}, [&] {
            auto lk = s_.lock();
            Handle h = s_.next_block_;
            s_.next_block_ += 0x10;
            BlockInfo b;
            b.data.assign(bytes, 0);
            s_.blocks_[h] = std::move(b);
            return h;
        });
    }

    void* global_lock(Handle block) override {
        return journaled<void*>("clipboard", "global_lock", {enc(block)}, [&]() -> void* {
            auto lk = s_.lock();
            auto b = s_.blocks_.find(block);
            if (b == s_.blocks_.end() || b->second.freed) return nullptr;
            ++b->second.locks;
            // a zero-sized block still hands out a valid address
            if (b->second.data.empty()) b->second.data.reserve(1);
            return b->second.data.data() ? static_cast<void*>(b->second.data.data()) : static_cast<void*>(&b->second.locks);
        });
    }

    bool global_unlock(Handle block) override {
        return journaled<bool>("clipboard", "global_unlock", {enc(block)}, [&] {
            auto lk = s_.lock();
            auto b = s_.blocks_.find(block);
            if (b == s_.blocks_.end() || b->second.freed || b->second.locks <= 0) return false;
            --b->second.locks;
            return b->second.locks > 0;   // GlobalUnlock: nonzero while still locked
        });
    }

    Handle global_free(Handle block) override {
        return journaled<Handle>("clipboard", "global_free", {enc(block)}, [&] {
            auto lk = s_.lock();
            auto b = s_.blocks_.find(block);
            if (b == s_.blocks_.end() || b->second.freed) return block;
            if (b->second.owned_by_clipboard) {
                // the block belongs to the system now: the caller freed memory it no longer owns
                s_.event("freed_owned_block", {{"block", JVal(static_cast<unsigned long long>(block))}});
                return block;
            }
            s_.free_block(block);
            return Handle(0);
        });
    }

    std::size_t global_size(Handle block) override {
        return journaled<std::uint64_t>("clipboard", "global_size", {enc(block)}, [&]() -> std::uint64_t {
            auto lk = s_.lock();
            auto b = s_.blocks_.find(block);
            if (b == s_.blocks_.end() || b->second.freed) return 0;
            return b->second.data.size();
        });
    }

private:
    bool holder() { return s_.clip_holder_thread_ && *s_.clip_holder_thread_ == thread_label(); }

    void drop_store() {
        for (const auto& [fmt, h] : s_.clip_formats_) s_.free_block(h);
        s_.clip_formats_.clear();
    }

    Sim& s_;
};

}  // namespace

Clipboard& sim_clipboard() {
    static auto* c = new SimClipboard(platform::sim());   // never destroyed, as backend()
    return *c;
}

}  // namespace pellix::platform::simulated
