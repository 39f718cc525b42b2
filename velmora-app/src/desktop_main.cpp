/*
 * Starts the desktop program and stays in its run loop until that ends. The start goes in a fixed
 * order: log first, then settings, then the local store in the folder the settings name, and
 * finally the window framework, which gets the handlers and the shared application state. Problems
 * with the settings are logged and survived with defaults, while a store that does not open, an
 * unusable runtime folder or a failed run ends the process through one exit path.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/desktop_main.hpp>
#include <velmora/app/dialog_drives.hpp>
#include <velmora/app/setup_app.hpp>
#include <velmora/app/shell_requests.hpp>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/port_file.hpp>
#include <velmora/desktop/single_instance.hpp>
#include <velmora/state/diag_log.hpp>
#include <velmora/state/storage_diag_log.hpp>
#include <velmora/state/utc_time.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/winfsp/file_system.hpp>

namespace velmora::app {
namespace {

// Being noreturn lets callers dereference an expected right after checking it. std::exit does not
// unwind the stack, so destructors of the caller's local objects do not run.
[[noreturn]] void fail_start(const std::string& text) {
    fmt::print(stderr, "velmora: {}\n", text);
    std::exit(101);
}

void write_start_line(const std::filesystem::path& log) {
    // On a first start the log's folder may not exist yet. A failure here is ignored, so it does
    // not stop the start; a bare file name has no parent to create.
    if (log.has_parent_path()) (void)create_private_folders(log.parent_path());
    state::diag_log_line(log,
                         fmt::format("[{}] avvio: versione={} build=release\n",
                                     state::format_utc_time(state::unix_seconds_now()), kVersion));
}

// The folder of the launch file: this user's own, never shared with anyone else.
std::expected<std::filesystem::path, std::string> runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the result is
    // /run/user/1000/velmora; without it, the run folder inside the data folder.
    const std::filesystem::path folder = runtime != nullptr && *runtime != '\0'
                                             ? std::filesystem::path(runtime) / "velmora"
                                             : data_dir() / "run";
    if (auto made = create_private_folders(folder); !made) {
        return std::unexpected("cartella " + folder.string() + ": " + made.error().message());
    }
    struct stat info {};
    // The order matters: lstat does not follow a symbolic link, so a link under this name fails
    // the directory test, and chmod, which would follow one, is reached after the type and owner
    // have passed. The mode is then set to 0700 even when the folder already existed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected("cartella " + folder.string() + ": non privata");
    }
    return folder;
}

// A settings file that does not read leaves the defaults in force and the user's disks out of
// sight: a copy of it and one line in the log (never its content) say why, before any save.
Config read_start_config(const std::filesystem::path& path, const std::filesystem::path& log) {
    auto config = read_config_file(path);
    if (config) return std::move(*config);
    // A missing file is the normal first start and is not logged. Rejected is reported as "non
    // valido", other problems as "illeggibile", and a failed copy just changes the wording of the
    // line: the defaults are returned either way.
    if (config.error() != ConfigProblem::Missing) {
        const auto kept = keep_invalid_copy(path);
        const std::string_view problem =
            config.error() == ConfigProblem::Rejected ? "non valido" : "illeggibile";
        const std::string outcome =
            kept ? std::string("copiato in config.json.invalid")
                 : "copia in config.json.invalid non riuscita (" + kept.error().message() + ")";
        state::diag_log_line(
            log, fmt::format("[{}] config.json {}: {}, valgono le impostazioni predefinite\n",
                             state::format_utc_time(state::unix_seconds_now()), problem, outcome));
    }
    return default_config();
}

// Passed to the framework as its log callback. It captures nothing, so it looks up the log path on
// each call; the time stamp goes to the log but not to stderr.
void framework_line(std::string_view line) {
    fmt::print(stderr, "velmora: {}\n", line);
    state::diag_log_line(
        diag_log_path(),
        fmt::format("[{}] {}\n", state::format_utc_time(state::unix_seconds_now()), line));
}

}  // namespace

int desktop_main(desktop::InvokeHandler invoke_handler, const StartOptions& options) {
    state::set_debug_log_setting(false);
    const std::filesystem::path log = diag_log_path();
    // Installed before the store is opened below, so that the sink is already in place for that
    // step.
    state::install_storage_diag_sink(log);
    write_start_line(log);

    const std::filesystem::path config_path = data_dir() / "config.json";
    const Config config = read_start_config(config_path, log);
    // Runs on the configured folder before the next steps create it or open a store in it.
    finish_space_move(config.space_dir);
    // Made private first when missing; a "space_dir" that is no folder fails the open below.
    (void)create_private_folders(config.space_dir);
    auto stores = storage::open_local_backend(config.space_dir);
    if (!stores) fail_start("backend locale: " + stores.error());
    Session session;
    session.space_dir = config.space_dir;
    // The session takes over both halves of the opened backend, and then moves into the
    // application state, so neither local is usable after that.
    session.local_store = std::move(stores->store);
    session.local_backend = std::move(stores->backend);
    auto state = new_app_state(config_path, std::move(session));

    desktop::Builder builder;
    builder.single_instance(on_second_instance)
        .manage(state)
        .setup(setup_app)
        .on_window_event(on_window_event)
        .invoke_handler(std::move(invoke_handler))
        .on_stop_signal(exit_app)
        .on_forced_stop(winfsp::FileSystem::detach_every_drive);
    desktop::Context context = build_context_on_own_thread();

    auto folder = runtime_folder();
    // Checked before run, because the framework is handed this folder as the place for its launch
    // file.
    if (!folder) fail_start("errore di avvio di Velmora: " + folder.error());
    desktop::RunOptions run;
    run.runtime_folder = *folder;
    run.port_file = data_dir() / desktop::kPortFileName;
    run.arguments = desktop::process_arguments();
    // Presence alone counts: VELMORA_NO_BROWSER set to an empty text or to 0 still keeps the pages
    // from opening.
    run.open_pages = std::getenv("VELMORA_NO_BROWSER") == nullptr;
    run.log = framework_line;
    run.tray_fault = options.tray_fault;
    // The state handle is captured by value, so the callback does not depend on this function's
    // local variable.
    run.dialog_drives = [state] { return dialog_drives(*state); };
    const auto result = builder.run(std::move(context), std::move(run));
    if (!result) fail_start("errore di avvio di Velmora: " + result.error().message);
    return *result;
}

}  // namespace velmora::app
