#pragma once
// AppState: the one record the desktop framework holds for the whole run and hands to every
// command and handler, its fields in declared order. Created once at start-up and never
// replaced: each field is fixed after start or behind its own lock. The session sits behind an
// asynchronous mutex, held only while a space is chosen and its handles cloned; every other table
// behind a plain mutex, each taken alone and briefly, never while the session is awaited. Shared
// cells are reference-counted so commands and background tasks can keep a handle.
//
// The clocks, the private runtimes' builder, the openers, the change-notice sink, the power-notice
// source and the extra steps are set by the state's maker before anything reads them (the program
// keeps the system's clocks, the real builder, the desktop's openers, the shell's notices, the
// platform's power notices and no extra step); a test puts its own in place while no command or
// task that reads them runs.
//
// ExportRequest and Operazione are the entries of the export queue and of the running-operations
// table (operations.hpp).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <velmora/app/account_settings.hpp>
#include <velmora/app/ads_cache.hpp>
#include <velmora/app/async_mutex.hpp>
#include <velmora/app/issued_paths.hpp>
#include <velmora/app/locked.hpp>
#include <velmora/app/private_runtime.hpp>
#include <velmora/app/provider_connect_settings.hpp>
#include <velmora/app/service_sources.hpp>
#include <velmora/app/session.hpp>
#include <velmora/app/shell_clock.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/wake_signal.hpp>
#include <velmora/engine/space_usage.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/shell/change_notice.hpp>
#include <velmora/shell/default_program.hpp>
#include <velmora/shell/folder_opener.hpp>
#include <velmora/shell/power_notice.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/storage/backend_config.hpp>

namespace velmora::app {

// (space, disk name); the space text is the one the command received ("cloud" or another).
using DiskKey = std::pair<std::string, std::string>;

struct ExportRequest {
    std::string space;
    std::string name;
    std::string path;  // inside the disk, "/" separators
};

struct ExportQueue {
    std::vector<ExportRequest> requests;
    std::uint64_t generation = 0;
};

struct Operazione {
    std::string tipo;
    std::uint64_t fatti = 0;
    std::uint64_t totale = 0;
    bool interrompibile = false;
    std::optional<std::string> provider;
    std::optional<std::string> ruolo;
    std::shared_ptr<state::OperationControl> control;
};

// The running-operations table: every registration under (its key, its own id). Ids only rise,
// so the entries of one key sit in registration order, the newest last.
struct OperationEntries {
    std::map<std::pair<DiskKey, std::uint64_t>, Operazione> by_key;
    std::uint64_t next_id = 0;
};

// The data folder between its backup and the commands that change the local space's disks
// (backup_gate.hpp): how many such commands are under way, and whether a backup reads the folder.
struct BackupGate {
    std::uint32_t changes = 0;
    bool walking = false;
};

// The storages-usage answer last computed, with the spaces it was computed from: it stands only
// while the session holds those very spaces.
struct UsageCache {
    std::chrono::steady_clock::time_point taken;
    std::weak_ptr<const engine::Space> local_space;
    std::optional<std::weak_ptr<const engine::Space>> cloud_space;  // none: no cloud session
    std::vector<engine::BackendUsage> rows;
};

struct SessionCell {
    AsyncMutex mutex;
    Session session;  // guarded by mutex
};

struct AppState;

// Steps run beside the commands' and the shell's own at fixed points, each none by default.
struct ExtraSteps {
    // On a mount's task between the disk's opening and its drive start, with the disk's lock
    // and its operation held.
    std::function<void()> mount_start;
    // Inside an unmount's shutdown job on the pool; it may throw, or wait.
    std::function<void()> unmount_shutdown;
    // On an unmount's task once the disk is shut down, before the publication looks at the
    // table.
    std::function<void()> unmount_publication;
    // On a sync resume's task between a background session's start and its check-and-insert
    // into `mounts`, where a mount may come first.
    std::function<void(AppState&, const std::shared_ptr<mount::MountHandle>&)> background_insert;
};

struct AppState {
    std::filesystem::path config_path;
    // The time a snapshot command notes for the snapshot it takes (unix_clock.hpp).
    std::function<std::uint64_t()> snapshot_clock = unix_now_secs;
    // The time the storages-usage answer is aged by.
    std::function<std::chrono::steady_clock::time_point()> usage_clock =
        std::chrono::steady_clock::now;
    // The clock of the shell's timers and of the sign-in's cloud limit (shell_clock.hpp).
    std::shared_ptr<ShellClock> shell_clock = std::make_shared<SteadyShellClock>();
    // The account commands' costs, sign-in limit and trash clock (account_settings.hpp).
    AccountSettings account_settings;
    // The service commands' clocks and random source (service_sources.hpp).
    ServiceSources service_sources;
    // How the commands' jobs build their private runtimes.
    PrivateRuntimeBuilder build_private_runtime = app::build_private_runtime;
    // How a file or a web address is opened with the desktop's default program.
    shell::DefaultProgramOpener open_with_default_program = shell::open_with_default_program;
    // How a folder is shown in the desktop's file manager.
    shell::FolderOpener open_folder = shell::open_folder;
    // How the desktop shell is told of drives, files and associations that changed.
    shell::ChangeNoticeSink change_notify = shell::change_notify;
    // How the suspend lock registers for the machine's power notices.
    shell::PowerNoticeSource register_suspend_resume_notification =
        shell::register_suspend_resume_notification;
    ExtraSteps extra_steps;
    SessionCell session;
    Locked<std::map<DiskKey, std::shared_ptr<mount::MountHandle>>> mounts;
    Locked<std::optional<UsageCache>> usage_cache;
    // The promotions last fetched, for the session that fetched them (ads_cache.hpp).
    AdsCache ads_cache;
    Locked<std::map<DiskKey, std::uint64_t>> version_views;
    Locked<std::map<DiskKey, std::uint64_t>> snapshot_views;
    std::shared_ptr<WakeSignal> dropbox_cancel = std::make_shared<WakeSignal>();
    std::shared_ptr<WakeSignal> gdrive_cancel = std::make_shared<WakeSignal>();
    std::shared_ptr<WakeSignal> onedrive_cancel = std::make_shared<WakeSignal>();
    // Where an account link goes and how long it waits, fixed like the openers before any link
    // starts; its browser is open_with_default_program.
    ProviderConnectSettings provider_connect;
    std::shared_ptr<Locked<std::set<DiskKey>>> legacy_format_disks =
        std::make_shared<Locked<std::set<DiskKey>>>();
    std::shared_ptr<Locked<std::set<DiskKey>>> needs_reauth =
        std::make_shared<Locked<std::set<DiskKey>>>();
    std::shared_ptr<std::atomic<std::uint32_t>> reclaims_active =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    // (space text, disk id in 32 lower-case hexadecimal digits) to (done, total).
    std::shared_ptr<Locked<std::map<DiskKey, std::pair<std::uint64_t, std::uint64_t>>>>
        reclaim_progress =
            std::make_shared<Locked<std::map<DiskKey, std::pair<std::uint64_t, std::uint64_t>>>>();
    std::shared_ptr<Locked<OperationEntries>> operations =
        std::make_shared<Locked<OperationEntries>>();
    std::shared_ptr<Locked<BackupGate>> backup_gate = std::make_shared<Locked<BackupGate>>();
    // Held by the backup's walk for its whole length, so that a change that must not be refused
    // can wait for its end (backup_gate.hpp).
    std::shared_ptr<AsyncMutex> backup_walk_turn = std::make_shared<AsyncMutex>();
    Locked<std::map<DiskKey, std::shared_ptr<AsyncMutex>>> open_disks;
    std::shared_ptr<Locked<ExportQueue>> export_queue = std::make_shared<Locked<ExportQueue>>();
    std::shared_ptr<Locked<std::optional<std::string>>> pending_import =
        std::make_shared<Locked<std::optional<std::string>>>();
    // The paths this run's dialogs and import request gave the page.
    std::shared_ptr<IssuedPaths> issued_paths = std::make_shared<IssuedPaths>();
    // By the id the back end reports.
    std::shared_ptr<Locked<std::map<std::string, storage::BackendConfig>>> attached_storages =
        std::make_shared<Locked<std::map<std::string, storage::BackendConfig>>>();
    // Held for a whole sync resume run, so runs asked for together follow one another.
    AsyncMutex sync_resume_runs;
    std::atomic<bool> lock_requested{false};
    std::atomic<bool> lock_warning_active{false};
    // Which countdown is the current one: a tick of an older one ends that task.
    std::atomic<std::uint64_t> lock_warning_generation{0};
};

// The state of a fresh start: the configuration path, the session with the data space's folder,
// back end and store, and every table empty.
[[nodiscard]] std::shared_ptr<AppState> new_app_state(std::filesystem::path config_path,
                                                      Session session);

}  // namespace velmora::app
