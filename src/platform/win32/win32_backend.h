// The Win32 backend: every platform interface over the real system calls. One .cpp per interface.
#pragma once

#include "platform/backend.h"
#include "platform/native_files.h"
#include "platform/portable/media.h"
#include "platform/win32/clipboard_owner.h"
#include "platform/win32/serving_thread.h"
#include "platform/win32/uia_client.h"

namespace pellix::platform::win32 {

class Win32Windows final : public Windows {
public:
    std::vector<Handle> enum_windows() override;
    Text window_text(Handle h, int max_units) override;
    Text window_class(Handle h, int max_units) override;
    ThreadPid window_thread_process_id(Handle h) override;
    std::optional<Rect> window_rect(Handle h) override;
    std::optional<Point> screen_to_client(Handle h, Point p) override;
    std::optional<Point> client_to_screen(Handle h, Point p) override;
    Handle window_from_point(Point p) override;
    Handle root_ancestor(Handle h) override;
    bool is_window(Handle h) override;
    bool is_iconic(Handle h) override;
    bool is_window_visible(Handle h) override;
    bool show_window(Handle h, int cmd) override;
    bool set_window_pos(Handle h, Handle after, int x, int y, int cx, int cy,
                        std::uint32_t flags) override;
    bool move_window(Handle h, int x, int y, int w, int hgt, bool repaint) override;
    Handle foreground_window() override;
    bool set_foreground_window(Handle h) override;
    bool bring_window_to_top(Handle h) override;
    Handle set_active_window(Handle h) override;
    bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) override;
    bool run_bounded(const std::function<void()>& calls, double wait_sec) override;
    std::int32_t system_metric(int index) override;
    std::optional<Monitor> monitor_of_window(Handle h) override;
    std::optional<Monitor> monitor_at(Point p) override;
    bool post_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) override;
    SendResult send_message_timeout(Handle h, std::uint32_t msg, WParam wp, const MsgArg& lp,
                                    std::uint32_t flags, std::uint32_t timeout_ms) override;
    LResult send_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) override;

    // Ends the thread of run_bounded (one still held by a busy window is left to end on its own).
    void stop_thread() { waiting_.stop(); }

private:
    ServingThread waiting_{false};   // run_bounded's: it may wait, for as long as a client is busy
};

class Win32Input final : public Input {
public:
    std::uint32_t send_input(const std::vector<InputRecord>& records) override;
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extra) override;
    void mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                     std::uintptr_t extra) override;
    bool set_cursor_pos(Point p) override;
    std::optional<Point> cursor_pos() override;
};

class Win32Clipboard final : public Clipboard {
public:
    // Owner 0 is the library's own clipboard window: one thread of the process at a time.
    bool open(Handle owner) override;
    bool close() override;
    bool empty() override;
    Handle set_data(std::uint32_t format, Handle block) override;
    Handle get_data(std::uint32_t format) override;
    bool is_format_available(std::uint32_t format) override;
    Handle global_alloc(std::uint32_t flags, std::size_t bytes) override;
    void* global_lock(Handle block) override;
    bool global_unlock(Handle block) override;
    Handle global_free(Handle block) override;
    std::size_t global_size(Handle block) override;

    ClipboardOwner& owner() { return owner_; }

private:
    ClipboardOwner owner_;
};

class Win32Process final : public Process {
public:
    Handle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override;
    std::optional<Text> query_image_name(Handle process, std::uint32_t flags,
                                         std::uint32_t max_units) override;
    bool close_handle(Handle h) override;
    std::uint32_t current_thread_id() override;
    void shell_execute(const Text& file) override;
};

class Win32Settings final : public Settings {
public:
    RegKey reg_create_key(Hive hive, const Text& subkey) override;
    void reg_set_string(RegKey& key, const Text& name, const Text& value) override;
    void reg_close(RegKey& key) override;
    std::optional<bool> spi_get_bool(std::uint32_t action) override;
    bool spi_set(std::uint32_t action, std::uint32_t ui_param, std::uint32_t flags) override;
};

class Win32Com final : public Com {
public:
    std::int32_t co_initialize(Apartment apartment) override;
    void co_uninitialize() override;
    bool thread_in_apartment() override;
};

class Win32Display final : public Display {
public:
    std::optional<std::uint32_t> dpi_for_window(Handle h) override;
    Handle get_dc(Handle h) override;
    std::int32_t release_dc(Handle window, Handle dc) override;
    std::int32_t device_caps(Handle dc, std::int32_t index) override;
};

class Win32Clock final : public Clock {
public:
    double now() override;
    double wall_now() override;
    void sleep(double seconds) override;
};

// The bytes of an ANSI file list in the system's code page (CP_ACP).
Text ansi_code_page_text(const std::string& bytes);

class Win32Backend final : public Backend {
public:
    Uia& uia() override { return uia_; }
    Windows& windows() override { return windows_; }
    Input& input() override { return input_; }
    Clipboard& clipboard() override { return clipboard_; }
    Process& process() override { return process_; }
    Settings& settings() override { return settings_; }
    Com& com() override { return com_; }
    Display& display() override { return display_; }
    Media& media() override { return media_; }
    Files& files() override { return native_files(); }
    Clock& clock() override { return clock_; }

    // Ends the threads the backend runs for itself: the clipboard owner window's, the UI Automation
    // event thread and the one of the window calls that may wait.
    void stop_threads() {
        clipboard_.owner().stop();
        uia_.stop_event_thread();
        windows_.stop_thread();
    }

private:
    Win32Uia uia_;
    Win32Windows windows_;
    Win32Input input_;
    Win32Clipboard clipboard_;
    Win32Process process_;
    Win32Settings settings_;
    Win32Com com_;
    Win32Display display_;
    PortableMedia media_{clipboard_, native_files(), ansi_code_page_text};
    Win32Clock clock_;
};

}  // namespace pellix::platform::win32
