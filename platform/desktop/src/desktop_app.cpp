/*
 * Gives the program its handles on a run: App forwards to the shared AppCore, and Builder collects
 * the hooks, then runs and shuts down one core. Dialogs are coroutines: each registers a channel
 * in the core's dialog table, sends the page an event with the id, and sleeps until the page's
 * reply, a cancel or, for the passkey, the time limit wakes it. Windows and the tray are handed
 * out as shared pointers taken under the core's mutex.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/page_path_text.hpp>

#include "app_core.hpp"

namespace velmora::desktop {

namespace {

// Outside the coroutines: g++ 12 frees a braced list's temporaries twice inside one.
nlohmann::json filter_json(const std::optional<FileFilter>& filter) {
    if (!filter) return nullptr;
    return {{"name", filter->name}, {"extensions", filter->extensions}};
}

nlohmann::json dialog_payload(std::uint64_t id, const SaveDialog& dialog) {
    return {{"id", id},
            {"title", dialog.title},
            {"name", dialog.file_name},
            {"filter", filter_json(dialog.filter)}};
}

nlohmann::json dialog_payload(std::uint64_t id, const OpenDialog& dialog) {
    return {{"id", id}, {"title", dialog.title}, {"filter", filter_json(dialog.filter)}};
}

nlohmann::json dialog_payload(std::uint64_t id, const FolderDialog& dialog) {
    const nlohmann::json folder = dialog.start_folder
                                      ? nlohmann::json(page_text_of_path(*dialog.start_folder))
                                      : nlohmann::json(nullptr);
    return {{"id", id}, {"title", dialog.title}, {"folder", folder}};
}

nlohmann::json dialog_payload(std::uint64_t id, const PasskeyDialog& dialog) {
    return {{"id", id},
            {"sito", dialog.site},
            {"account", dialog.account},
            {"errata", dialog.wrong_password}};
}

// An empty text still counts as a password; only an error or an absent answer is a cancel.
PasskeyDialogAnswer passkey_answer(boost::system::error_code error, SaveDialogAnswer password) {
    if (error || !password) return {PasskeyOutcome::Cancelled, {}};
    return {PasskeyOutcome::Password, std::move(*password)};
}

nlohmann::json withdrawn_payload(std::uint64_t id) {
    return {{"id", id}};
}

PasskeyDialogAnswer timed_out() {
    return {PasskeyOutcome::TimedOut, {}};
}

// Shows the dialog to the asking page alone and awaits the answer the table hands over.
template <class Dialog>
boost::asio::awaitable<DialogAnswer> ask_page(AppCore& core, const Reply& asker, DialogKind kind,
                                              std::string_view event, const Dialog& dialog) {
    // Room for one answer lets the sender leave it even when nobody is receiving yet.
    auto channel =
        std::make_shared<SaveDialogChannel>(co_await boost::asio::this_coro::executor, 1);
    // Registered before the event is sent, so that even an immediate reply finds its id in the
    // table.
    const std::uint64_t id = core.save_dialogs.open(asker.page(), kind, channel);
    if (auto page = asker.page().lock()) page->send(event_frame(event, dialog_payload(id, dialog)));
    auto [error, path] =
        co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // A channel that ends with an error reads as a cancelled dialog.
    if (error) co_return std::nullopt;
    co_return std::move(path);
}

}  // namespace

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const std::any& App::managed() const {
    return core_->hooks.managed;
}

const Context& App::context() const {
    return core_->context;
}

std::expected<std::shared_ptr<Window>, DesktopError> App::create_window(
    const WindowDefinition& definition) {
    // A window may be held past the run: it reports only while the run lasts.
    auto window = std::make_shared<Window>(
        definition,
        [core = std::weak_ptr<AppCore>(core_)](const std::string& label, const WindowView& view) {
            // The core owns its windows, so a strong pointer here would also tie the two into a
            // cycle.
            if (auto live = core.lock()) live->report_window(label, view);
        });
    const std::lock_guard lock(core_->mutex);
    // A label already in use keeps its first window; the new one is dropped and the caller gets
    // the error.
    if (!core_->windows.emplace(definition.label, window).second) {
        return std::unexpected(DesktopError{"finestra già creata: " + definition.label});
    }
    return window;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
    const std::lock_guard lock(core_->mutex);
    const auto found = core_->windows.find(label);
    return found != core_->windows.end() ? found->second : nullptr;
}

std::expected<void, DesktopError> App::add_tray(TrayIconDefinition definition) {
    if (core_->options.tray_fault) return std::unexpected(*core_->options.tray_fault);
    // Four bytes a pixel: a 32 x 32 icon needs 4096. Widening the first factor to size_t makes the
    // product be computed in that type.
    if (definition.icon.rgba.size() !=
        std::size_t{definition.icon.width} * definition.icon.height * 4) {
        return std::unexpected(DesktopError{"icona dell'area di notifica non valida"});
    }
    const std::lock_guard lock(core_->mutex);
    // A second call replaces the tray; whoever still holds the old one keeps it alive.
    core_->tray = std::make_shared<Tray>(std::move(definition));
    return {};
}

std::shared_ptr<Tray> App::tray() const {
    const std::lock_guard lock(core_->mutex);
    return core_->tray;
}

void App::emit(std::string_view event, const nlohmann::json& payload) const {
    core_->broadcast(event_frame(event, payload));
}

void App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const {
    core_->broadcast(event_frame(event, payload));
}

// The App and the asker are used by reference, not copied into the coroutine, so both must stay
// alive until it has finished. The same holds for the App in the other ask calls.
boost::asio::awaitable<SaveDialogAnswer> App::ask_save_path(const Reply& asker,
                                                            SaveDialog dialog) const {
    co_return co_await ask_page(*core_, asker, DialogKind::Save, "__save_dialog", dialog);
}

boost::asio::awaitable<DialogAnswer> App::ask_open_path(const Reply& asker,
                                                        OpenDialog dialog) const {
    co_return co_await ask_page(*core_, asker, DialogKind::Open, "__open_dialog", dialog);
}

boost::asio::awaitable<DialogAnswer> App::ask_folder_path(const Reply& asker,
                                                          FolderDialog dialog) const {
    co_return co_await ask_page(*core_, asker, DialogKind::Folder, "__folder_dialog", dialog);
}

boost::asio::awaitable<PasskeyDialogAnswer> App::ask_passkey(
    std::weak_ptr<PageLink> asker, PasskeyDialog dialog, std::chrono::milliseconds limit) const {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto executor = co_await boost::asio::this_coro::executor;
    auto channel = std::make_shared<SaveDialogChannel>(executor, 1);
    const std::uint64_t id = core_->save_dialogs.open(asker, DialogKind::Passkey, channel);
    const nlohmann::json payload = dialog_payload(id, dialog);
    if (auto page = asker.lock()) page->send(event_frame("__passkey_dialog", payload));
    boost::asio::steady_timer timer(executor, limit);
    // Whichever finishes first cancels the other. as_tuple turns errors into values, so a
    // cancelled dialog also counts as finished instead of throwing. Index 0 is the channel, 1 the
    // timer.
    auto first =
        co_await (channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                  timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (first.index() == 0) {
        auto [error, password] = std::move(std::get<0>(first));
        co_return passkey_answer(error, std::move(password));
    }
    // Settles a reply that races with the timer: true means the dialog was still open, and the
    // page is told to close it; false means an answer had already taken it from the table.
    if (core_->save_dialogs.withdraw(id)) {
        const nlohmann::json closed = withdrawn_payload(id);
        if (auto page = asker.lock()) page->send(event_frame("__passkey_dialog_close", closed));
        co_return timed_out();
    }
    // Answered as the time ran out: the answer is in the channel already.
    PasskeyDialogAnswer answer;
    (void)channel->try_receive(
        [&answer](boost::system::error_code error, SaveDialogAnswer password) {
            answer = passkey_answer(error, std::move(password));
        });
    co_return answer;
}

// The code is stored before the loop stops, as run() reads it right after. The handler now running
// finishes; work still queued is destroyed in shutdown().
void App::exit(int code) const {
    core_->exit_code = code;
    core_->main->stop();
}

// This executor and the three below exist only from the start of run() until shutdown(); an App
// kept longer must not ask for them.
boost::asio::any_io_executor App::main_loop() const {
    return core_->main->get_executor();
}

boost::asio::any_io_executor App::runtime() const {
    return core_->runtime->get_executor();
}

boost::asio::any_io_executor App::blocking_pool() const {
    return core_->blocking->get_executor();
}

boost::asio::any_io_executor App::long_jobs() const {
    return core_->long_jobs->get_executor();
}

bool App::on_main_thread() const {
    return std::this_thread::get_id() == core_->main_thread;
}

// Needs the server, which is there from the setup step until shutdown() resets it.
std::uint16_t App::port() const {
    const std::lock_guard lock(core_->server_mutex);
    return core_->server->port();
}

// Setting this handler is what makes run() claim the single instance; without it, starts run side
// by side.
Builder& Builder::single_instance(SecondInstanceHandler handler) {
    hooks_.on_second_instance = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    hooks_.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    hooks_.on_window_event = std::move(handler);
    return *this;
}

// The handler returns true once it has taken the call; false makes dispatch() answer that the
// command was not found.
Builder& Builder::invoke_handler(InvokeHandler handler) {
    hooks_.invoke = std::move(handler);
    return *this;
}

// Replaces the default, which is exit(0): a program that sets it must call exit() itself for the
// run to end.
Builder& Builder::on_stop_signal(StopHook hook) {
    hooks_.on_stop_signal = std::move(hook);
    return *this;
}

// Called on the signals' thread just before the process ends, while the main loop may still be
// busy.
Builder& Builder::on_forced_stop(ForcedStopHook hook) {
    hooks_.on_forced_stop = std::move(hook);
    return *this;
}

// Moves the hooks out, so a Builder serves for one run. shutdown() follows a failed run too, while
// core still holds the state that queued work refers to.
std::expected<int, DesktopError> Builder::run(Context context, RunOptions options) {
    auto core =
        std::make_shared<AppCore>(std::move(hooks_), std::move(context), std::move(options));
    auto result = core->run();
    core->shutdown();
    return result;
}

}  // namespace velmora::desktop
