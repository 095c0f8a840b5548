// Accessibility pulse: one background thread that keeps a system-wide UI Automation focus-changed
// subscription registered while it runs. The client builds its UI Automation tree only once some
// process listens for accessibility events; the subscription is the whole effect, the handler does
// nothing (in debug mode it logs one line per event).
//
// Registration and removal are asked for on the pulse thread, inside the single-threaded COM
// apartment that thread enters. At most one pulse thread serves a pulse: start() on a thread that
// is alive but not registered asks it to try again instead of starting another. A pulse removes
// only its own handler: RemoveAllEventHandlers serves only while no other handler is registered
// (another pulse's, or that of a newer thread a later start() made after stop() gave up waiting).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellix::core::focus_pulse {

inline constexpr std::int32_t COINIT_APARTMENTTHREADED = 2;

inline constexpr const char* THREAD_NAME = "UIAEventPulse";
inline constexpr double STOP_POLL_SEC = 0.2;   // the thread tests its stop request this often
inline constexpr double STOP_WAIT_SEC = 1.0;   // stop() waits at most this long for the thread

// The module's logger name.
inline constexpr const char* LOGGER_NAME = "pellix.infra.uia.focus_pulse";

class UIAEventPulse {
public:
    explicit UIAEventPulse(bool debug = false);
    ~UIAEventPulse();
    UIAEventPulse(const UIAEventPulse&) = delete;
    UIAEventPulse& operator=(const UIAEventPulse&) = delete;

    // True while the pulse's thread is alive and its registration succeeded. Never blocks long.
    bool is_active() const;
    // Starts the pulse thread unless the pulse is active; a live thread whose registration failed
    // (or is still under way) is asked to register again instead. Errors of creating or starting
    // the thread pass to the caller.
    void start();
    // Asks the thread to end, waits for it at most STOP_WAIT_SEC and leaves the pulse without
    // thread. Harmless when repeated or on a pulse that never started.
    void stop();

    bool debug() const;
    // The registration flag alone (without the liveness test of is_active()).
    bool active_flag() const;
    // Debug output: the parts joined with one blank, logged at debug level with "%s"; nothing
    // when debug is off.
    void log(const std::vector<std::u16string>& parts) const;

    struct State;   // shared with the pulse threads

private:
    std::shared_ptr<State> state_;
};

// The shared instance (debug off), the one the driver uses; it lives as long as the process.
std::shared_ptr<UIAEventPulse> shared_pulse();
inline UIAEventPulse& uia_event_pulse() { return *shared_pulse(); }

}  // namespace pellix::core::focus_pulse
