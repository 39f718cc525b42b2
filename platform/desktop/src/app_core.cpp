/*
 * Carries one run of the program from start to cleanup: run() claims the single instance, starts
 * the page server, calls the setup hook, writes the launch file and blocks in the main loop;
 * shutdown() takes it all down. Page calls and second starts are posted to that loop, so their
 * hooks run on one thread, while window changes go out to the pages through broadcast(). A first
 * stop signal is posted to the loop too, a later one ends the process. Separate mutexes guard the
 * windows and tray, the server, and what a forced stop removes.
 */
#include "app_core.hpp"

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <velmora/desktop/launch_file.hpp>
#include <velmora/desktop/launch_token.hpp>
#include <velmora/desktop/page_path_text.hpp>
#include <velmora/desktop/port_file.hpp>

#include "dialog_browse.hpp"

namespace velmora::desktop {
namespace {

// An argument that is missing, of another type, or looked up in args that are no object gives the
// fallback: {"id": 5} yields it for the key "id".
std::string text_argument(const nlohmann::json& args, const char* key, std::string fallback) {
    const auto found = args.find(key);
    return found != args.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// A reply of another shape answers nothing; a path text that names no path answers as a cancel.
std::optional<std::pair<std::uint64_t, SaveDialogAnswer>> dialog_reply(DialogKind kind,
                                                                       const nlohmann::json& args) {
    const auto id = args.find("id");
    // An id of 7 passes, while -1, 7.5 or "7" voids the whole reply.
    if (id == args.end() || !id->is_number_unsigned()) return std::nullopt;
    const auto path = args.find(kind == DialogKind::Passkey ? "password" : "path");
    // The id is still handed on, so the waiting task hears of the cancel instead of waiting
    // longer.
    if (path == args.end() || path->is_null())
        return std::pair{id->get<std::uint64_t>(), std::nullopt};
    if (!path->is_string()) return std::nullopt;
    std::string text = path->get<std::string>();
    // A password is kept exactly as typed; only the other kinds are read as paths.
    if (kind == DialogKind::Passkey) return std::pair{id->get<std::uint64_t>(), std::move(text)};
    return std::pair{id->get<std::uint64_t>(), path_of_page_text(text)};
}

std::optional<DialogKind> reply_dialog_kind(std::string_view name) {
    if (name == "__save_dialog_reply") return DialogKind::Save;
    if (name == "__open_dialog_reply") return DialogKind::Open;
    if (name == "__folder_dialog_reply") return DialogKind::Folder;
    if (name == "__passkey_dialog_reply") return DialogKind::Passkey;
    return std::nullopt;
}

nlohmann::json window_payload(const std::string& label, const WindowView& view) {
    return {{"label", label}, {"visible", view.visible}};
}

}  // namespace

AppCore::AppCore(Hooks hooks_in, Context context_in, RunOptions options_in)
    : hooks(std::move(hooks_in)), context(std::move(context_in)), options(std::move(options_in)) {}

std::expected<int, DesktopError> AppCore::run() {
    // Whichever thread calls run() becomes the main thread, which App::on_main_thread() compares
    // against.
    main_thread = std::this_thread::get_id();
    main.emplace();
    runtime.emplace(options.runtime_threads);
    blocking.emplace(options.blocking_threads);
    long_jobs.emplace();
    // Done before the token, the port and the server, so a start that hands its arguments over
    // leaves with 0 and has opened none of them. The claim needs the runtime's executor, hence the
    // pools first.
    if (hooks.on_second_instance) {
        const auto handed = handed_to_running_instance();
        if (!handed) return std::unexpected(handed.error());
        if (*handed) return 0;
    }

    const std::string token = new_launch_token();
    // The handlers hold a plain this, so the core must outlive the server; Builder::run keeps it
    // until shutdown() has returned.
    BridgeHandlers handlers{[this](const std::shared_ptr<PageLink>& page) { on_page_open(page); },
                            [this](const std::shared_ptr<PageLink>& page, std::string text) {
                                on_frame(page, std::move(text));
                            },
                            [this](const std::shared_ptr<PageLink>& page) { on_page_close(page); }};
    std::optional<std::uint16_t> kept_port;
    if (!options.port_file.empty()) kept_port = read_port_file(options.port_file);
    BridgeSettings settings{token, context.content_security_policy, context.assets};
    // 0 stands for no preference and lets the system pick the port.
    settings.preferred_port = kept_port.value_or(0);
    auto started =
        BridgeServer::start(runtime->get_executor(), std::move(settings), std::move(handlers));
    if (!started) return std::unexpected(started.error());
    // An empty kept_port differs from any port, so the first run writes the file too; a run that
    // got its old port back skips the write. A failed write is only logged and the run goes on.
    if (!options.port_file.empty() && kept_port != (*started)->port()) {
        // Without the file the next run takes another port, and the page its defaults again.
        if (auto kept = write_port_file(options.port_file, (*started)->port());
            !kept && options.log)
            options.log(kept.error().message);
    }
    {
        // Pages may connect from start() on, before this line; until the server is stored here,
        // broadcast() sends nothing.
        const std::lock_guard lock(server_mutex);
        server = std::move(*started);
    }

    // Heard before the launch file exists: a stop asked for from then on is answered by the
    // run, never by the signal's default end of the process.
    stop_signals.emplace([this](int number) { on_stop_signal(number); });

    // A refused setup ends the run before any launch file is written; Builder::run still calls
    // shutdown(), which undoes what was started.
    App app(shared_from_this());
    if (hooks.setup) {
        if (auto setup = hooks.setup(app); !setup) return std::unexpected(setup.error());
    }

    // Written once the setup step is done, as a window loads its page only then: a page never
    // meets a half-set-up program.
    const std::string address =
        "http://127.0.0.1:" + std::to_string(server->port()) + "/#t=" + token;
    // The token sits after the #, a part of the address that browsers keep to themselves and do
    // not send in the request.
    auto written = write_launch_file(options.runtime_folder, address);
    if (!written) return std::unexpected(written.error());
    {
        // From here on the signals' thread may read the path in force_stop(), hence the lock.
        const std::lock_guard lock(stop_mutex);
        launch_file = *written;
    }
    // Without the guard the loop would return as soon as it had nothing queued. With it, run()
    // lasts until App::exit() stops the loop, and returns at once if the setup hook has already
    // called exit().
    auto guard = boost::asio::make_work_guard(*main);
    if (options.open_pages) {
        open_launch_file(*written, options.log, [this](std::function<void()> job) {
            boost::asio::post(*blocking, std::move(job));
        });
    }
    main->run();
    {
        const std::lock_guard lock(stop_mutex);
        stopping = true;  // the run ends: a signal from now on cannot wait for it
    }
    return exit_code.load();
}

// Called after run() whatever its result, so the server, the instance and the launch file may be
// missing. The loop and the pools are there, as run() makes them before its first return.
void AppCore::shutdown() {
    {
        const std::lock_guard lock(stop_mutex);
        stopping = true;
    }
    // The server's listener holds a strand of the runtime: it goes once no pool thread can reach
    // it any more and before the pools, whose destruction then drops the work still queued. A
    // job still queued may carry a runtime task awaiting it, so the blocking pool goes first.
    // An open dialog's task waits on the dialog alone: cancelled, it is queued and dropped too.
    save_dialogs.cancel_all();
    if (server) server->stop();
    runtime->stop();
    runtime->join();
    blocking->stop();
    blocking->join();
    long_jobs->join();
    {
        const std::lock_guard lock(server_mutex);
        server.reset();
    }
    {
        // Forgotten before the instance is released: after that another start may own a socket at
        // this path, and a forced stop must not remove it.
        const std::lock_guard lock(stop_mutex);
        owned_socket.clear();
    }
    // Goes before the runtime, whose executor the listener was given.
    instance.reset();
    long_jobs.reset();
    blocking.reset();
    runtime.reset();
    main.reset();
    {
        const std::lock_guard lock(mutex);
        windows.clear();
        tray.reset();
    }
    {
        const std::lock_guard lock(stop_mutex);
        std::error_code ignored;
        if (!launch_file.empty()) std::filesystem::remove(launch_file, ignored);
        launch_file.clear();
    }
    // Last, so a second signal during a slow shutdown still reaches force_stop().
    stop_signals.reset();
}

// False means this start is the first: it then holds the listener in instance and hears later
// starts. An error ends the run.
std::expected<bool, DesktopError> AppCore::handed_to_running_instance() {
    std::error_code ignored;
    // If the current folder cannot be read, the message carries an empty one and the start goes
    // on.
    const InstanceMessage own{options.arguments, std::filesystem::current_path(ignored)};
    auto claim = claim_single_instance(
        options.runtime_folder, own, runtime->get_executor(),
        [this](InstanceMessage message, std::function<void()> acknowledge) {
            // Moves the message to the main loop, where the hook may use the App freely. The
            // acknowledgement follows the hook, so the other start hears of it only once its
            // arguments were handled.
            boost::asio::post(*main, [this, message = std::move(message),
                                      acknowledge = std::move(acknowledge)]() mutable {
                App app(shared_from_this());
                hooks.on_second_instance(app, std::move(message.arguments),
                                         std::move(message.folder));
                acknowledge();
            });
        });
    if (!claim) return std::unexpected(claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) return true;
    instance = std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
    const std::lock_guard lock(stop_mutex);
    owned_socket = options.runtime_folder / kInstanceSocketName;
    return false;
}

// A new page has missed the earlier "__window" events, so it is sent the present state of each
// window.
void AppCore::on_page_open(const std::shared_ptr<PageLink>& page) {
    for (const auto& window : all_windows()) {
        page->send(event_frame("__window", window_payload(window->label(), window->view())));
    }
}

void AppCore::on_frame(const std::shared_ptr<PageLink>& page, std::string text) {
    auto parsed = parse_call_frame(std::move(text));
    if (const auto* problem = std::get_if<CallFrameProblem>(&parsed)) {
        // Only a broken frame whose id could be read gets an answer; without one there is no call
        // to fail, and the frame is dropped.
        if (problem->id) Reply(page, *problem->id).fail("frame non valido");
        return;
    }
    // The weak pointer keeps a queued call from holding a closed page alive; Reply then finds no
    // page and sends nothing.
    boost::asio::post(*main, [this, weak = std::weak_ptr<PageLink>(page),
                              frame = std::move(std::get<CallFrame>(parsed))]() mutable {
        dispatch(weak, std::move(frame));
    });
}

void AppCore::on_page_close(const std::shared_ptr<PageLink>& page) {
    save_dialogs.cancel_page(page);
}

// Names starting with "__" belong to the framework and never reach the invoke hook. A handler that
// returns false must leave the call unanswered, because the failure below is then its one answer.
void AppCore::dispatch(const std::weak_ptr<PageLink>& page, CallFrame frame) {
    App app(shared_from_this());
    Call call{std::move(frame.name), std::move(frame.args), Reply(page, std::move(frame.id)),
              std::move(frame.text)};
    if (call.name.starts_with("__")) {
        if (handle_reserved(app, call)) return;
    } else if (hooks.invoke && hooks.invoke(app, call)) {
        return;
    }
    call.reply.fail("Command " + call.name + " not found");
}

// True means the call has been answered; false lets dispatch() answer it as not found.
bool AppCore::handle_reserved(App& app, Call& call) {
    if (call.name == "__tray_menu") {
        // Without a tray the choice is dropped, yet the call succeeds.
        if (auto tray_icon = app.tray()) {
            tray_icon->menu_event(app, text_argument(call.args, "id", ""));
        }
        call.reply.succeed(nullptr);
        return true;
    }
    // The page gets null even when its arguments did not form a valid answer.
    if (const auto kind = reply_dialog_kind(call.name)) {
        answer_dialog(*kind, call);
        call.reply.succeed(nullptr);
        return true;
    }
    if (handle_dialog_browse(*this, call)) return true;
    if (call.name == "__window_close") {
        const auto window = app.window(text_argument(call.args, "label", "main"));
        // An unknown label ends as "Command __window_close not found".
        if (!window) return false;
        WindowEvent event{WindowEventKind::CloseRequested};
        // The hook runs before the window goes and can keep it by setting close_prevented; with no
        // hook the window is destroyed.
        if (hooks.on_window_event) hooks.on_window_event(app, *window, event);
        if (!event.close_prevented) window->destroy();
        call.reply.succeed(nullptr);
        return true;
    }
    return false;
}

void AppCore::answer_dialog(DialogKind kind, const Call& call) {
    if (auto reply = dialog_reply(kind, call.args)) {
        save_dialogs.answer(call.reply.page(), kind, reply->first, std::move(reply->second));
    }
}

void AppCore::on_stop_signal(int number) {
    {
        const std::lock_guard lock(stop_mutex);
        if (!stopping) {
            stopping = true;
            // Posted under the lock: shutdown() sets stopping under the same lock before it
            // destroys the loop, so a signal that finds stopping false also finds the loop alive.
            boost::asio::post(*main, [self = shared_from_this()] {
                App app(self);
                if (self->hooks.on_stop_signal) {
                    self->hooks.on_stop_signal(app);
                } else {
                    app.exit(0);
                }
            });
            return;
        }
    }
    // Outside the block above, since force_stop() takes stop_mutex itself and the mutex is not
    // recursive.
    force_stop(number);
}

void AppCore::force_stop(int number) {
    if (hooks.on_forced_stop) hooks.on_forced_stop();
    // Held to the end: the run's own ending removes nothing more meanwhile.
    const std::lock_guard lock(stop_mutex);
    std::error_code ignored;
    if (!launch_file.empty()) std::filesystem::remove(launch_file, ignored);
    if (!owned_socket.empty()) std::filesystem::remove(owned_socket, ignored);
    // Leaves without running destructors, which is why the files are removed by hand above. The
    // status follows the shell's convention: SIGTERM, 15, gives 143.
    std::_Exit(128 + number);
}

void AppCore::report_window(const std::string& label, const WindowView& view) {
    broadcast(event_frame("__window", window_payload(label, view)));
}

void AppCore::broadcast(const std::string& frame) const {
    const std::lock_guard lock(server_mutex);
    if (server) server->broadcast(frame);
}

// Copies the pointers so that callers can use the windows without holding the mutex.
std::vector<std::shared_ptr<Window>> AppCore::all_windows() const {
    const std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : windows) all.push_back(window);
    return all;
}

}  // namespace velmora::desktop
