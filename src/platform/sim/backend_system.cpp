// Processes, registry and system parameters, COM apartments, display scale and the clock over the
// simulated desktop.
#include "platform/sim/call.h"
#include "platform/sim/client.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

class SimProcess : public Process {
public:
    explicit SimProcess(Sim& s) : s_(s) {}

    Handle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override {
        return journaled<Handle>("process", "open_process", {enc(access), JVal(inherit), enc(pid)}, [&] {
            auto lk = s_.lock();
            auto* p = s_.process(pid);
            if (!p || !p->running) return Handle(0);
            if (p->open_mode == "refused") return Handle(0);
            // 0x1000 (limited query) refused while 0x0400 (full query) is granted
            if (p->open_mode == "limited_refused" && (access & 0x1000)) return Handle(0);
            Handle h = s_.next_process_handle_;
            s_.next_process_handle_ += 4;
            s_.process_handles_[h] = pid;
            return h;
        });
    }

    std::optional<Text> query_image_name(Handle process, std::uint32_t flags, std::uint32_t max_units) override {
        return journaled<std::optional<Text>>("process", "query_image_name", {enc(process), enc(flags), enc(max_units)},
                                              [&]() -> std::optional<Text> {
            auto lk = s_.lock();
            auto it = s_.process_handles_.find(process);
            if (it == s_.process_handles_.end()) return std::nullopt;
            auto* p = s_.process(it->second);
            if (!p || p->query_fails || p->exits_before_query || !p->running) return std::nullopt;
            if (p->image.size() + 1 > max_units) return std::nullopt;
            return p->image;
        });
    }

    bool close_handle(Handle h) override {
        return journaled<bool>("process", "close_handle", {enc(h)}, [&] {
            auto lk = s_.lock();
            return s_.process_handles_.erase(h) > 0;
        });
    }

    std::uint32_t current_thread_id() override {
        return journaled<std::uint32_t>("process", "current_thread_id", {}, [&] { return thread_sim_id(); });
    }

    void shell_execute(const Text& file) override {
        journaled<void>("process", "shell_execute", {enc(file)}, [&] {
            auto lk = s_.lock();
            s_.event("shell_execute", {{"file", JVal(file)}});
            s_.client().on_shell_execute(file);
        });
    }

private:
    Sim& s_;
};

class SimSettings : public Settings {
public:
    explicit SimSettings(Sim& s) : s_(s) {}

    RegKey reg_create_key(Hive hive, const Text& subkey) override {
        return journaled<RegKey>("settings", "reg_create_key", {JVal("HKCU"), enc(subkey)}, [&] {
            auto lk = s_.lock();
            Text path = u"HKCU\\" + subkey;
            s_.registry_[path];
            Handle h = s_.next_reg_key_;
            s_.next_reg_key_ += 0x10;
            s_.reg_keys_[h] = path;
            Sim* sp = &s_;
            // a key not closed explicitly is closed by its destructor: also a journaled reg_close
            return RegKey(h, [sp](Handle k) {
                journaled<void>("settings", "reg_close", {enc(k)}, [&] {
                    auto lk2 = sp->lock();
                    if (sp->reg_keys_.erase(k) == 0) throw PlatformError("reg_close", 6, "invalid registry key");
                });
            });
        });
    }

    void reg_set_string(RegKey& key, const Text& name, const Text& value) override {
        journaled<void>("settings", "reg_set_string", {enc(key), enc(name), enc(value)}, [&] {
            auto lk = s_.lock();
            auto it = s_.reg_keys_.find(key.handle());
            if (it == s_.reg_keys_.end()) throw PlatformError("reg_set_string", 6, "invalid registry key");
            s_.registry_[it->second][name] = value;
        });
    }

    void reg_close(RegKey& key) override {
        journaled<void>("settings", "reg_close", {enc(key)}, [&] {
            auto lk = s_.lock();
            if (s_.reg_keys_.erase(key.handle()) == 0) throw PlatformError("reg_close", 6, "invalid registry key");
            key.release();
        });
    }

    std::optional<bool> spi_get_bool(std::uint32_t action) override {
        return journaled<std::optional<bool>>("settings", "spi_get_bool", {enc(action)}, [&]() -> std::optional<bool> {
            auto lk = s_.lock();
            if (action == 0x46) return s_.screen_reader_;
            return std::nullopt;
        });
    }

    bool spi_set(std::uint32_t action, std::uint32_t ui_param, std::uint32_t flags) override {
        return journaled<bool>("settings", "spi_set", {enc(action), enc(ui_param), enc(flags)}, [&] {
            auto lk = s_.lock();
            if (action != 0x47) return false;
            s_.screen_reader_ = ui_param != 0;
            return true;
        });
    }

private:
    Sim& s_;
};

class SimCom : public Com {
public:
    explicit SimCom(Sim& s) : s_(s) {}

    std::int32_t co_initialize(Apartment apartment) override {
        std::string kind = apartment == Apartment::SingleThreaded ? "sta" : "mta";
        return journaled<std::int32_t>("com", "co_initialize", {JVal(kind)}, [&] {
            auto lk = s_.lock();
            std::string me = thread_label();
            auto& st = s_.apartments_[me];
            std::int32_t hr;
            if (st.first <= 0) {
                st = {1, kind};
                hr = 0;
            } else if (st.second == kind) {
                ++st.first;
                hr = 1;
            } else {
                hr = static_cast<std::int32_t>(0x80010106u);
            }
            s_.com_records_.push_back({me, "init", kind, hr});
            return hr;
        });
    }

    void co_uninitialize() override {
        journaled<void>("com", "co_uninitialize", {}, [&] {
            auto lk = s_.lock();
            std::string me = thread_label();
            auto& st = s_.apartments_[me];
            std::string kind = st.second;
            if (st.first > 0) --st.first;
            s_.com_records_.push_back({me, "uninit", kind, 0});
        });
    }

    bool thread_in_apartment() override {
        return journaled<bool>("com", "thread_in_apartment", {}, [&] {
            auto lk = s_.lock();
            auto it = s_.apartments_.find(thread_label());
            return it != s_.apartments_.end() && it->second.first > 0;
        });
    }

private:
    Sim& s_;
};

class SimDisplay : public Display {
public:
    explicit SimDisplay(Sim& s) : s_(s) {}

    std::optional<std::uint32_t> dpi_for_window(Handle h) override {
        return journaled<std::optional<std::uint32_t>>("display", "dpi_for_window", {enc(h)},
                                                       [&]() -> std::optional<std::uint32_t> {
            auto lk = s_.lock();
            const std::string api = s_.knob_s("dpi_api");
            if (!s_.dpi_api_ || api == "missing") return std::nullopt;
            if (api == "raising") throw PlatformError("GetDpiForWindow", 0, "GetDpiForWindow failed");
            if (api == "zero") return 0u;
            auto w = s_.window(h);
            if (!w || !w->alive) return 0u;
            return w->dpi;
        });
    }

    Handle get_dc(Handle h) override {
        return journaled<Handle>("display", "get_dc", {enc(h)}, [&] {
            auto lk = s_.lock();
            if (s_.knob_s("get_dc") == "none") return Handle{0};
            Handle dc = s_.next_dc_;
            s_.next_dc_ += 0x10;
            s_.dcs_[dc] = h;
            return dc;
        });
    }

    std::int32_t release_dc(Handle window, Handle dc) override {
        return journaled<std::int32_t>("display", "release_dc", {enc(window), enc(dc)}, [&] {
            auto lk = s_.lock();
            return s_.dcs_.erase(dc) ? 1 : 0;
        });
    }

    std::int32_t device_caps(Handle dc, std::int32_t index) override {
        return journaled<std::int32_t>("display", "device_caps", {enc(dc), enc(index)}, [&] {
            auto lk = s_.lock();
            auto it = s_.dcs_.find(dc);
            if (it == s_.dcs_.end()) return 0;
            if (index != 88 && index != 90) return 0;   // LOGPIXELSX, LOGPIXELSY
            if (s_.knob_s("device_caps") == "zero") return 0;
            // the screen's resolution, whichever window the context belongs to (as for a
            // process that is not aware of per-monitor scales)
            return static_cast<std::int32_t>(s_.default_dpi_);
        });
    }

private:
    Sim& s_;
};

class SimClockIface : public Clock {
public:
    explicit SimClockIface(Sim& s) : s_(s) {}
    double now() override {
        return journaled<double>("clock", "now", {}, [&] { return s_.clock().now(); });
    }
    double wall_now() override {
        return journaled<double>("clock", "wall_now", {}, [&] { return s_.clock().wall_now(); });
    }
    void sleep(double seconds) override {
        journaled<void>("clock", "sleep", {JVal(seconds)}, [&] { s_.clock().sleep(seconds); });
    }

private:
    Sim& s_;
};

}  // namespace

Process& sim_process() {
    static auto* p = new SimProcess(platform::sim());   // never destroyed, as backend()
    return *p;
}
Settings& sim_settings() {
    static auto* st = new SimSettings(platform::sim());   // never destroyed, as backend()
    return *st;
}
Com& sim_com() {
    static auto* c = new SimCom(platform::sim());   // never destroyed, as backend()
    return *c;
}
Display& sim_display() {
    static auto* d = new SimDisplay(platform::sim());   // never destroyed, as backend()
    return *d;
}
Clock& sim_clock() {
    static auto* c = new SimClockIface(platform::sim());   // never destroyed, as backend()
    return *c;
}

}  // namespace pellix::platform::simulated

