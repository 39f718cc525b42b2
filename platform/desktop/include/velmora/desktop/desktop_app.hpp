#pragma once
// The desktop framework: Builder takes the program's hooks in the order start-up registers them
// (single instance, managed state, setup step, window-event handler, command dispatcher) and
// run() drives the whole run on the calling thread, the main thread:
//
//   1. starts the shared runtime (an Asio thread pool, where async commands and the bridge's
//      sockets run), the blocking pool (short blocking jobs) and the long jobs' own threads
//      (own_threads.hpp);
//   2. starts the BridgeServer with a fresh token, on the port of RunOptions::port_file when
//      that one is free (a new port is stored there);
//   3. runs the setup step; its error ends the run with that error;
//   4. writes the launch file into the runtime folder, opens it (unless told not to) and runs
//      the main loop, where the dispatcher, sync commands and the window and tray handlers run,
//      until App::exit;
//   5. stops the server, the pools and the loop, waits for the long jobs, removes the launch
//      file and answers the exit code.
//
// SIGINT and SIGTERM are heard from before the setup step until the run has ended. The first
// runs the stop hook on the main loop (without one, App::exit(0)); one heard while a stop is
// already under way (the hook still running, or the run ending) cannot wait: the forced-stop
// hook runs on the signals' own thread, the launch file and the instance's socket are removed
// and the process ends at once with 128 + the signal's number.
//
// Calls from pages reach the dispatcher on the main loop; a name it does not take is answered
// "Command {name} not found". Names starting with "__" are the page's stand-in for the native
// window, tray and dialogs: "__tray_menu" {id} is a tray menu choice, "__window_close" {label}
// the window's close button, "__save_dialog_reply", "__open_dialog_reply" and
// "__folder_dialog_reply" {id, path} a file dialog's answer and "__passkey_dialog_reply"
// {id, password} the passkey confirmation's (save_dialog.hpp); all are answered null.
// "__dialog_places" and "__dialog_list" are the file chooser's own, for a dialog still open
// (save_dialog.hpp). Windows report hidden or shown to every page as the event "__window"
// {label, visible}, and to each page when it opens.
//
// With a single-instance handler, run() first claims the instance in the runtime folder
// (single_instance.hpp): a later start hands its RunOptions::arguments and working folder to the
// running one and answers 0 at once, without server, launch file or setup; the running one gets
// them as on_second_instance on its main thread, after its setup step.
//
// App is the framework handle given to every hook: cheap to copy, usable from any thread
// (window and tray operations included) while the run lasts.

#include <any>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/desktop/call.hpp>
#include <velmora/desktop/context.hpp>
#include <velmora/desktop/desktop_error.hpp>
#include <velmora/desktop/save_dialog.hpp>
#include <velmora/desktop/tray.hpp>
#include <velmora/desktop/window.hpp>

namespace velmora::desktop {

struct AppCore;

class App {
  public:
    explicit App(std::shared_ptr<AppCore> core);

    // The managed state, or null when none of that type was handed to the builder.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        const auto* held = std::any_cast<std::shared_ptr<T>>(&managed());
        return held != nullptr ? *held : nullptr;
    }

    [[nodiscard]] const Context& context() const;
    [[nodiscard]] std::expected<std::shared_ptr<Window>, DesktopError> create_window(
        const WindowDefinition& definition);
    // Null when no window has that label.
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const;
    [[nodiscard]] std::expected<void, DesktopError> add_tray(TrayIconDefinition definition);
    // Null before add_tray.
    [[nodiscard]] std::shared_ptr<Tray> tray() const;

    // `{event, payload}` to every open page; the ordered form keeps the payload's key order.
    void emit(std::string_view event, const nlohmann::json& payload) const;
    void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;
    // The save dialog (save_dialog.hpp), asked of the page that made the call `asker` answers.
    [[nodiscard]] boost::asio::awaitable<SaveDialogAnswer> ask_save_path(const Reply& asker,
                                                                         SaveDialog dialog) const;
    // The open-file and pick-folder dialogs, asked the same way.
    [[nodiscard]] boost::asio::awaitable<DialogAnswer> ask_open_path(const Reply& asker,
                                                                     OpenDialog dialog) const;
    [[nodiscard]] boost::asio::awaitable<DialogAnswer> ask_folder_path(const Reply& asker,
                                                                       FolderDialog dialog) const;
    // The passkey confirmation, asked of `asker` (a call's Reply::page()), which may be awaited
    // from any thread: TimedOut, and the dialog withdrawn from the page, once `limit` has
    // passed unanswered.
    [[nodiscard]] boost::asio::awaitable<PasskeyDialogAnswer> ask_passkey(
        std::weak_ptr<PageLink> asker, PasskeyDialog dialog, std::chrono::milliseconds limit) const;
    void exit(int code) const;

    [[nodiscard]] boost::asio::any_io_executor main_loop() const;
    [[nodiscard]] boost::asio::any_io_executor runtime() const;
    [[nodiscard]] boost::asio::any_io_executor blocking_pool() const;
    // Each job a thread of its own: for jobs that run for minutes (own_threads.hpp).
    [[nodiscard]] boost::asio::any_io_executor long_jobs() const;
    [[nodiscard]] bool on_main_thread() const;
    [[nodiscard]] std::uint16_t port() const;

  private:
    [[nodiscard]] const std::any& managed() const;

    std::shared_ptr<AppCore> core_;
};

enum class WindowEventKind : std::uint8_t { CloseRequested };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    bool close_prevented = false;

    void prevent_close() { close_prevented = true; }
};

using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::filesystem::path folder)>;
using SetupHook = std::function<std::expected<void, DesktopError>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
// True when the dispatcher took the call (and will answer it).
using InvokeHandler = std::function<bool(App&, Call&)>;
// The first SIGINT or SIGTERM, on the main loop; it ends the run with App::exit.
using StopHook = std::function<void(App&)>;
// A further signal's last word before the process ends at once, on the signals' thread: what
// must not be left behind. It may run beside anything else of the run.
using ForcedStopHook = std::function<void()>;

struct RunOptions {
    std::filesystem::path runtime_folder;  // exists and is private to this user
    // Where the page's port is kept between runs (port_file.hpp); empty: a new port each run.
    std::filesystem::path port_file;
    // Handed to the running process when another start holds the instance; program path first.
    std::vector<std::string> arguments;
    bool open_pages = true;
    // The framework's own lines (never a frame, a body or the token).
    std::function<void(std::string_view)> log;
    // The mounted drives, which the file dialogs offer beside the user's folders; called on the
    // blocking pool, from any of its threads. Unset: no drives.
    std::function<std::vector<DialogDrive>()> dialog_drives;
    // Test seam: add_tray fails with this error.
    std::optional<DesktopError> tray_fault;
    unsigned runtime_threads = 4;
    unsigned blocking_threads = 4;
};

struct Hooks {
    SecondInstanceHandler on_second_instance;
    std::any managed;
    SetupHook setup;
    WindowEventHandler on_window_event;
    InvokeHandler invoke;
    StopHook on_stop_signal;
    ForcedStopHook on_forced_stop;
};

class Builder {
  public:
    Builder& single_instance(SecondInstanceHandler handler);
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        hooks_.managed = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_stop_signal(StopHook hook);
    Builder& on_forced_stop(ForcedStopHook hook);

    [[nodiscard]] std::expected<int, DesktopError> run(Context context, RunOptions options);

  private:
    Hooks hooks_;
};

}  // namespace velmora::desktop
