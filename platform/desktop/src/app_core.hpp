#pragma once
// AppCore: everything one run of the framework holds, shared by every App handle. The main loop,
// the two pools and the long jobs' threads live from run() until shutdown(), which destroys
// whatever work is still queued while the run still holds the core, so handles held by that work
// are released. The stop signals are heard from before the setup step to the end of shutdown().

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/own_threads.hpp>
#include <velmora/desktop/single_instance.hpp>

#include "frames.hpp"
#include "save_dialogs.hpp"
#include "stop_signals.hpp"

namespace velmora::desktop {

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppCore(Hooks hooks, Context context, RunOptions options);

    [[nodiscard]] std::expected<int, DesktopError> run();
    // True when another run took this start's arguments.
    [[nodiscard]] std::expected<bool, DesktopError> handed_to_running_instance();
    void shutdown();

    void on_page_open(const std::shared_ptr<PageLink>& page);
    void on_frame(const std::shared_ptr<PageLink>& page, std::string text);
    void on_page_close(const std::shared_ptr<PageLink>& page);
    void dispatch(const std::weak_ptr<PageLink>& page, CallFrame frame);
    [[nodiscard]] bool handle_reserved(App& app, Call& call);
    void answer_dialog(DialogKind kind, const Call& call);
    void report_window(const std::string& label, const WindowView& view);
    // On the signals' thread: the first stop of the run goes to the main loop, any later one
    // forces the end.
    void on_stop_signal(int number);
    [[noreturn]] void force_stop(int number);
    // To every page; nothing once the server is gone. Threads of the program may still send
    // while the run ends: the server goes only between two sends, before the runtime its
    // sockets live on.
    void broadcast(const std::string& frame) const;
    [[nodiscard]] std::vector<std::shared_ptr<Window>> all_windows() const;

    const Hooks hooks;
    const Context context;
    const RunOptions options;

    std::optional<boost::asio::io_context> main;
    std::optional<boost::asio::thread_pool> runtime;
    std::optional<boost::asio::thread_pool> blocking;
    std::optional<OwnThreads> long_jobs;
    mutable std::mutex server_mutex;
    std::unique_ptr<BridgeServer> server;  // set and reset under server_mutex
    std::unique_ptr<InstanceListener> instance;
    std::thread::id main_thread;
    std::atomic<int> exit_code{0};
    std::optional<StopSignals> stop_signals;

    // What a forced stop removes, and whether a stop is under way.
    mutable std::mutex stop_mutex;
    std::filesystem::path launch_file;   // guarded by stop_mutex
    std::filesystem::path owned_socket;  // guarded by stop_mutex; set while the instance is held
    bool stopping = false;               // guarded by stop_mutex
    SaveDialogs save_dialogs;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;  // guarded by mutex
    std::shared_ptr<Tray> tray;                                           // guarded by mutex
};

}  // namespace velmora::desktop
