/*
 * Finds cloud disks that still have work waiting on this computer and carries it on.
 * sync_resume_task runs one pass at a time: it copies the account and space out of the online
 * session, then walks the active catalog entries one after another. resume_entry drops disks that
 * are mounted, busy or without traces of work, takes the disk's lock and calls resume_disk. That
 * opens the disk and chooses between a background session that drains chunks, a direct publication
 * of the queue, or nothing. An error on one disk is logged and the pass goes on to the next.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::app {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot skew it. The cast drops
// fractions: 1.9 ms reads as 1.
std::string elapsed_ms(Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    return std::to_string(ms.count());
}

std::uint64_t unix_seconds_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A system clock set before 1970 gives a negative count, which the cast alone would turn into
    // a huge number.
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

// An unreadable folder may still hide work, so only a listed empty one counts as empty.
bool empty_folder(const std::filesystem::path& dir) {
    std::error_code error;
    // The error_code overload reports a missing folder instead of throwing. A missing folder
    // therefore counts as not empty too.
    std::filesystem::directory_iterator entries(dir, error);
    return !error && entries == std::filesystem::directory_iterator();
}

// Not the negation of empty_folder: when the folder cannot be listed, both answer false.
bool holds_an_entry(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    return !error && entries != std::filesystem::directory_iterator();
}

// The lock is released on return, so the answer holds for that moment only and the session may go
// offline right after.
Task<bool> session_online(AppState& app) {
    const auto guard = co_await app.session.mutex.lock();
    const auto& cloud = app.session.session.cloud;
    co_return cloud && cloud->online;
}

// Hands the opened disk to a background session and tries to register it as the mount of that
// disk. The result is true if it went in and false if another mount already had the key.
Task<std::expected<bool, std::string>> drain_in_background(AppState& app,
                                                           const state::DiskEntry& entry,
                                                           state::OpenDisk disk,
                                                           std::uint64_t unplaced) {
    const bool online = co_await session_online(app);
    // The configuration file is read only when its value can matter: online, and with no interval
    // set on the disk itself.
    const auto configured = online && !entry.snapshot_interval_secs
                                ? load_config(app.config_path).snapshot_interval_secs
                                : std::nullopt;
    const auto interval =
        background_snapshot_interval(online, entry.snapshot_interval_secs, configured);
    log_timing("sync.riprende disco=" + state::disk_id_text(entry.id) +
               " chunk_da_caricare=" + std::to_string(unplaced) + " (drenaggio in background)");
    // The opened disk moves into the session here, so `disk` must not be used below.
    std::shared_ptr<mount::MountHandle> handle =
        mount::start_background_session(std::move(disk), auto_snapshot_settings(interval));
    if (app.extra_steps.background_insert) app.extra_steps.background_insert(app, handle);
    const DiskKey key = disk_key(kCloudSpace, entry.name);
    // The check and the insert are one step under the mounts lock, and try_emplace leaves an
    // existing mount untouched. `handle` is passed as an lvalue, so this coroutine still holds its
    // own reference afterwards.
    const bool inserted =
        app.mounts.with([&](auto& mounts) { return mounts.try_emplace(key, handle).second; });
    // A mount that came first keeps the disk; releasing ours runs its unmount outside the lock.
    handle.reset();
    co_return inserted;
}

// Publishes the queued changes straight from this coroutine, without a mount. The disk stays owned
// by the caller, and an error comes back as text for resume_entry to log.
Task<std::expected<bool, std::string>> publish(state::OpenDisk& disk, const DiskId& id) {
    const std::string id_text = state::disk_id_text(id);
    log_timing("sync.riprende disco=" + id_text + " coda_offline (pubblicazione)");
    const auto t1 = Clock::now();
    const auto published =
        co_await engine::publish_changes(disk, "sync", "sync", unix_seconds_now());
    if (!published) co_return std::unexpected(published.error().message());
    log_timing("sync.riprende ok disco=" + id_text + " ms=" + elapsed_ms(t1));
    co_return true;
}

// Skipped disks are not counted: mounted, busy with a command, or plainly without work.
bool worth_opening(AppState& app, const state::DiskEntry& entry, bool has_queue,
                   const std::filesystem::path& chunks_dir) {
    const DiskKey key = disk_key(kCloudSpace, entry.name);
    // The lock covers this lookup only, so a mount can still appear later; the try_emplace in
    // drain_in_background settles that race.
    if (app.mounts.with([&](auto& mounts) { return mounts.contains(key); })) return false;
    if (has_operation(app, kCloudSpace, entry.name)) return false;
    if (has_queue) return true;
    // Chunks still to upload are marked in "staging": the only copy of what a stored state names.
    const std::filesystem::path cache = chunks_dir / state::disk_id_text(entry.id);
    // A folder that cannot be listed counts as work for "pins" but not for "staging". With "pins"
    // listed as empty and one entry in "staging", this is !true || true, and the disk is opened.
    return !empty_folder(cache / "pins") || holds_an_entry(cache / "staging");
}

// `examined` counts disks whose lock was obtained, `resumed` those among them that had work
// carried on. With five entries, two of them mounted and one failing to open, a pass can end at 3
// and 2.
struct RunCounts {
    std::uint32_t examined = 0;
    std::uint32_t resumed = 0;
};

Task<void> resume_entry(AppState& app, const state::DiskEntry& entry,
                        const std::filesystem::path& pending_dir,
                        const std::filesystem::path& chunks_dir, RunCounts& counts) {
    const std::string id_text = state::disk_id_text(entry.id);
    const bool has_queue = state::local_state_exists_at(pending_dir / id_text);
    if (!worth_opening(app, entry, has_queue, chunks_dir)) co_return;
    const auto disk_lock = open_named_disk(app, kCloudSpace, entry.name);
    // A disk locked elsewhere is skipped, not waited for. `held` lives until the coroutine ends,
    // so it covers the whole resume, and being declared after `disk_lock` it is released before
    // the lock object goes away.
    const auto held = disk_lock->try_lock();
    if (!held) co_return;
    ++counts.examined;
    const auto outcome = co_await resume_disk(app, entry, has_queue);
    // An outcome of false means there was nothing to do or another mount came first, and leaves
    // the disk counted as examined only.
    if (!outcome) {
        log_timing("sync.riprende fallita disco=" + id_text + " (" + outcome.error() + ")");
    } else if (*outcome) {
        ++counts.resumed;
    }
}

}  // namespace

// An empty interval turns the policy off and leaves interval_secs at its default. The age limits
// are in seconds: 86400 is one day, 2592000 is 30 days and 31536000 is 365 days.
mount::SnapshotPolicy auto_snapshot_settings(std::optional<std::uint64_t> interval_secs) {
    mount::SnapshotPolicy policy{.enabled = interval_secs ? 1U : 0U,
                                 .hourly_until_secs = 86400,
                                 .daily_until_secs = 2592000,
                                 .weekly_until_secs = 31536000,
                                 .prune_min_age_secs = 2592000};
    if (interval_secs) policy.interval_secs = *interval_secs;
    return policy;
}

// Offline means no snapshots at all. Otherwise the disk's own interval wins, then the configured
// one, then the default: a disk at 600 with 3600 configured gives 600, and a disk without a value
// gives 3600.
std::optional<std::uint64_t> background_snapshot_interval(bool online,
                                                          std::optional<std::uint64_t> disk,
                                                          std::optional<std::uint64_t> configured) {
    if (!online) return std::nullopt;
    return disk.value_or(configured.value_or(kDefaultSnapshotIntervalSecs));
}

// Nobody waits for the detached task; it owns a share of the state, which therefore outlives the
// run.
void spawn_sync_resume(boost::asio::any_io_executor runtime, std::shared_ptr<AppState> app) {
    boost::asio::co_spawn(runtime, sync_resume_task(std::move(app)), boost::asio::detached);
}

Task<std::expected<bool, std::string>> resume_disk(AppState& app, const state::DiskEntry& entry,
                                                   bool has_queue) {
    auto disk = co_await open_disk_in_space(app, entry.name);
    if (!disk) co_return std::unexpected(disk.error());
    // Unplaced chunks decide first. `has_queue` is looked at only when there are none, and false
    // then means the disk opened with nothing to resume.
    const std::uint64_t unplaced = state::unplaced_chunk_count(*disk);
    if (unplaced > 0)
        co_return co_await drain_in_background(app, entry, std::move(*disk), unplaced);
    if (has_queue) co_return co_await publish(*disk, entry.id);
    co_return false;
}

Task<void> sync_resume_task(std::shared_ptr<AppState> app) {
    // Held to the end of the function, so a second run waits for this one and then makes a pass of
    // its own.
    const auto run = co_await app->sync_resume_runs.lock();
    const auto t0 = Clock::now();
    std::string email;
    std::shared_ptr<const engine::Space> space;
    {
        // The copies of the email and the shared pointer keep both usable after the lock is
        // released, even if the session changes meanwhile.
        const auto guard = co_await app->session.mutex.lock();
        const auto& cloud = app->session.session.cloud;
        if (cloud && cloud->online) {
            email = cloud->email;
            space = cloud->space;
        }
    }
    // Without an online session `space` stays null, and only the closing time is logged.
    if (space) {
        // Read outside the session lock, so commands do not wait on a slow catalog.
        auto entries = co_await state::load_active_disk_entries(space->records());
        // A catalog that fails to load is handled as an empty list, so the pass ends with both
        // counts at 0.
        if (!entries) entries.emplace();
        const std::filesystem::path cache = cloud_cache_dir(email);
        RunCounts counts;
        for (const state::DiskEntry& entry : *entries) {
            co_await resume_entry(*app, entry, cache / "pending", cache / "chunks", counts);
        }
        log_timing("sync.ripresa esaminati=" + std::to_string(counts.examined) +
                   " ripresi=" + std::to_string(counts.resumed));
    }
    log_timing("sync.ripresa completata ms=" + elapsed_ms(t0));
}

}  // namespace velmora::app
