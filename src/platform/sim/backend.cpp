// The simulated backend: hands out the interfaces of the simulated desktop; the default backend
// where there is no other.
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

Uia& sim_uia();
Windows& sim_windows();
Input& sim_input();
Clipboard& sim_clipboard();
Process& sim_process();
Settings& sim_settings();
Com& sim_com();
Display& sim_display();
Media& sim_media();
Files& sim_files();
Clock& sim_clock();

namespace {

class SimBackend : public Backend {
public:
    Uia& uia() override { return sim_uia(); }
    Windows& windows() override { return sim_windows(); }
    Input& input() override { return sim_input(); }
    Clipboard& clipboard() override { return sim_clipboard(); }
    Process& process() override { return sim_process(); }
    Settings& settings() override { return sim_settings(); }
    Com& com() override { return sim_com(); }
    Display& display() override { return sim_display(); }
    Media& media() override { return sim_media(); }
    Files& files() override { return sim_files(); }
    Clock& clock() override { return sim_clock(); }
};

}  // namespace

}  // namespace pellix::platform::simulated

namespace pellix::platform {

Backend& simulated_backend() {
    // The backend, its interfaces and the desktop are never destroyed: threads that the host
    // abandons at exit (daemon threads) may still be inside a platform call while the process runs
    // its static destructors.
    static auto* b = new simulated::SimBackend();
    return *b;
}

void use_simulated_backend() { install_backend(simulated_backend()); }

bool simulated_backend_active() { return &backend() == &simulated_backend(); }

#ifndef _WIN32
// Elsewhere the simulated desktop is the only backend.
Backend& default_backend() { return simulated_backend(); }
// Its threads are the desktop's own; pellix._sim stops them.
void stop_backend_threads() {}
#endif

}  // namespace pellix::platform
