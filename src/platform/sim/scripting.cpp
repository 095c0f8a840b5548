// Scripting-side reads of the registry and system parameters.
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

std::map<Text, std::map<Text, Text>> Sim::registry() {
    auto lk = lock();
    return registry_;
}

std::optional<Text> Sim::registry_get(const Text& key, const Text& name) {
    auto lk = lock();
    auto k = registry_.find(key);
    if (k == registry_.end()) return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}

void Sim::registry_set(const Text& key, const Text& name, const Text& value) {
    auto lk = lock();
    registry_[key][name] = value;
}

bool Sim::screen_reader() {
    auto lk = lock();
    return screen_reader_;
}

std::vector<Text> Sim::settingchange_broadcasts() {
    auto lk = lock();
    return settingchange_;
}

}  // namespace pellix::platform::simulated
