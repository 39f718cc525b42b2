/*
 * Closes a mounted disk in one of two ways, chosen in a single step under the mount table's lock.
 * With no uploads pending, the handle leaves the table and is shut down on the pool under the
 * disk's lock; a cloud disk with unpublished changes is then published. With uploads pending, only
 * the drive is detached and the handle stays in the table. A busy disk is refused unless the close
 * is forced, and a disk without a drive is a successful no-op.
 */
#include <chrono>
#include <functional>
#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/open_file_texts.hpp>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/mount/mount_trace.hpp>

namespace velmora::commands {
namespace {

using UnmountClock = std::chrono::steady_clock;
using UnmountTable = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;
using UnmountAnswer = std::expected<void, std::string>;

std::string millis_since_start(UnmountClock::time_point start) {
    return std::to_string(mount::trace_millis(UnmountClock::now() - start));
}

// "foto/mare.jpg" gives "mare.jpg"; a path without a slash comes back whole.
std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the table step decided: a refusal, the disk's lock found busy where an immediate close
// needs it, or the mode with what it took out of the table.
struct UnmountChoice {
    // This default stands when the disk is not in the table or its drive is already gone.
    std::string mode = "noop";
    std::optional<std::string> refusal;
    bool lock_busy = false;
    std::shared_ptr<mount::MountHandle> closed;  // immediate
    std::optional<app::AsyncMutex::Guard> held;  // immediate: the disk's lock
    std::optional<mount::AttachedDrive> host;    // deferred
    std::optional<FinalSave> save;               // deferred, unless read-only
};

// The disk's lock in `held`, taken now unless it is there already; false while it is busy.
bool hold_now(app::AsyncMutex& lock, std::optional<app::AsyncMutex::Guard>& held) {
    // try_lock is used because the caller is inside the mount table's lock, in a plain function
    // that cannot await. A guard taken on an earlier pass is kept, not taken twice.
    if (!held) {
        if (auto taken = lock.try_lock()) held.emplace(std::move(*taken));
    }
    return held.has_value();
}

// Reads the handle while the mount table is locked, so the writers and the last change belong to
// the same moment as the decision to refuse. It writes the full detail to the log and returns the
// shorter text for the user.
std::string in_use_refusal(const mount::MountHandle& handle, const std::string& name,
                           UnmountClock::time_point start) {
    const auto writers = mount::open_handle_list_locked(handle);
    const auto recent = mount::recent_change_locked(handle);
    std::string detail;
    for (const fs::OpenHandleReport& writer : writers) {
        if (!detail.empty()) detail += ", ";
        detail += open_handle_line(writer);
    }
    // Without an open writer the disk can still be busy between two files of a copy; the log then
    // names the last file written and its age.
    if (writers.empty()) {
        detail = recent ? "fra due file, ultimo scritto " + mount::file_tag(recent->first) + " " +
                              std::to_string(recent->second) + "s fa"
                        : "nessun dettaglio disponibile";
    }
    app::log_timing("unmount.blocked ms=" + millis_since_start(start) + " name=" + log_value(name) +
                    " — " + std::to_string(writers.size()) + " scrittura/e attiva/e: " + detail);
    // The general text is used when there are writers to name, or when neither writers nor a
    // recent change can be shown. Only a recent change with no writer goes on to the message
    // below, which tells the user how long ago the last file was written.
    if (!writers.empty() || !recent) {
        std::vector<std::string> paths;
        for (const fs::OpenHandleReport& writer : writers) paths.push_back(writer.path);
        return app::disk_in_use_error(paths, writers.size(), "azione.chiudere_disco");
    }
    const std::string file = last_component(recent->first);
    const std::string seconds = std::to_string(recent->second);
    const app::ErrorParameter parameters[] = {
        {"file", file}, {"secondi", seconds}, {"@azione", "azione.chiudere_disco"}};
    return app::i18n_error(
        "err.disco.in_uso.appena", parameters,
        "Il disco è in uso: una copia è in corso (ultimo file scritto " + seconds +
            "s fa: " + file +
            "). Aspetta che finisca prima di chiudere il disco, oppure interrompi la copia dalla "
            "finestra di Esplora file.");
}

// Runs whole under the mount table's lock, so no other command sees the disk half taken out. It
// only decides and moves ownership into the choice; slow work is left to the caller.
UnmountChoice choose(UnmountTable& mounts, const app::DiskKey& key, bool force,
                     UnmountClock::time_point start, app::AsyncMutex& disk_lock,
                     std::optional<app::AsyncMutex::Guard>& held) {
    UnmountChoice choice;
    const auto found = mounts.find(key);
    // A handle without its drive was already detached by a deferred close, so closing the disk
    // again does nothing and succeeds.
    if (found == mounts.end() || !found->second || !found->second->host) return choice;
    mount::MountHandle& handle = *found->second;
    // A change under 2 s old with no writer (1) holds the disk as a writer does (2).
    if (!force && mount::unmount_busy_state(handle) != 0) {
        choice.refusal = in_use_refusal(handle, key.second, start);
        return choice;
    }
    // Pending uploads need the handle alive, so only a disk with none can be shut down at once.
    if (mount::pending_upload_count_locked(handle) == 0) {
        // Out of the table the disk reads as closed: its lock keeps the commands that would
        // open it from its stored state waiting until the shutdown has written the last save.
        if (!hold_now(disk_lock, held)) {
            choice.lock_busy = true;
            return choice;
        }
        choice.mode = "immediate";
        // The lock travels with the choice, so it stays held after the table is released and until
        // close_immediately lets it go.
        choice.held.emplace(std::move(*held));
        // The handle is moved out before its row is erased; otherwise the erase could drop the
        // last reference and run the unmount sequence while the table is locked.
        choice.closed = std::move(found->second);
        mounts.erase(found);
        return choice;
    }
    choice.mode = "deferred";
    // The handle keeps its row in the table, without a drive, so the repair commands still see the
    // disk as mounted and refuse it while the uploads go on.
    mount::request_finalize(handle);
    if (!handle.read_only) choice.save = final_save_of(handle);
    choice.host = std::move(handle.host);
    handle.host.reset();
    return choice;
}

// The table step, made again once the disk's lock is held when a command held it at first.
Task<UnmountChoice> choose_in_table(app::AppState& state, const app::DiskKey& key, bool force,
                                    UnmountClock::time_point start) {
    const auto disk_lock = app::open_named_disk(state, key.first, key.second);
    std::optional<app::AsyncMutex::Guard> held;
    // The wait for a busy disk happens outside the table's lock, and then the whole decision is
    // made again, since files may have been opened or uploads queued meanwhile. Two passes are the
    // most: the first may find the lock busy, the second already holds it. If the second pass ends
    // in a refusal, a no-op or a deferred close, the guard is dropped on return.
    for (;;) {
        UnmountChoice choice = state.mounts.with([&](UnmountTable& mounts) {
            return choose(mounts, key, force, start, *disk_lock, held);
        });
        if (!choice.lock_busy) co_return std::move(choice);
        held.emplace(co_await disk_lock->lock());
    }
}

// The handle's last reference drops on the pool thread, which runs its unmount sequence there,
// after the extra step, when there is one.
Task<JobResult<void>> shutdown_job(boost::asio::any_io_executor pool,
                                   std::shared_ptr<mount::MountHandle> handle,
                                   std::function<void()> extra_step) {
    // The closure owns the handle, and the explicit reset makes the drop happen inside the job and
    // not wherever the closure itself is destroyed later.
    return run_direct_job(pool,
                          [handle = std::move(handle),
                           extra_step = std::move(extra_step)]() mutable -> JobResult<void> {
                              if (extra_step) extra_step();
                              handle.reset();
                              return {};
                          });
}

// Answers for this moment only: the session's lock is released on return, so the connection may
// change before the publication starts.
Task<bool> cloud_session_online(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    co_return cloud && cloud->online;
}

// Under the disk's lock, and only while no mount has taken the disk again.
Task<void> publish_after_close(app::AppState& state, const app::DiskKey& key) {
    // Takes the disk's lock itself, so the caller must have released its own guard, or this would
    // wait forever.
    const auto lock = app::open_named_disk(state, key.first, key.second);
    const auto held = co_await lock->lock();
    if (state.mounts.with([&](UnmountTable& mounts) { return mounts.contains(key); })) co_return;
    // Opened afresh from the space by name, because the mounted handle is gone by now. A disk that
    // cannot be opened or has nothing left to publish ends the step quietly, and the result of the
    // publication is dropped: the disk is closed either way.
    auto disk = co_await app::open_disk_in_space(state, key.second);
    if (!disk || !state::has_unpublished_changes(*disk)) co_return;
    (void)co_await engine::publish_changes(*disk, "sync", "sync", app::unix_now_secs());
}

// Expects a choice made in deferred mode, where `host` is set; it is dereferenced without a test.
// `save` is empty for a read-only disk, which has nothing to write.
Task<UnmountAnswer> close_deferred(boost::asio::any_io_executor pool, UnmountChoice choice,
                                   const std::string& name) {
    const auto started = UnmountClock::now();
    const auto released =
        co_await release_host_job(pool, std::move(*choice.host), std::move(choice.save));
    if (!released) co_return std::unexpected(app::session_expired_error(released.error()));
    app::log_timing("unmount.deferred detach+ckpt_ms=" + millis_since_start(started) +
                    " name=" + log_value(name));
    co_return UnmountAnswer{};
}

Task<UnmountAnswer> close_immediately(app::AppState& state, boost::asio::any_io_executor pool,
                                      UnmountChoice choice, const app::DiskKey& key) {
    // Must be read before the handle moves into the shutdown job, after which it can no longer be
    // asked.
    const bool unpublished = mount::unpublished_changes_locked(*choice.closed);
    const auto dropping = UnmountClock::now();
    const auto shut =
        co_await shutdown_job(pool, std::move(choice.closed), state.extra_steps.unmount_shutdown);
    // Released only after the shutdown, so that a waiting command opens the disk with its last
    // save written. It comes before the error check and before publish_after_close, which takes
    // the same lock.
    choice.held.reset();
    if (!shut) co_return std::unexpected(app::session_expired_error(shut.error()));
    const std::string drop_ms = millis_since_start(dropping);
    const auto syncing = UnmountClock::now();
    if (state.extra_steps.unmount_publication) state.extra_steps.unmount_publication();
    // The tests run from cheap to costly: the session's lock is taken only for a cloud disk that
    // has something to publish. Being offline is no failure; the disk closes without publishing.
    if (key.first == app::kCloudSpace && unpublished && co_await cloud_session_online(state)) {
        co_await publish_after_close(state, key);
    }
    app::log_timing(
        "unmount.immediate drop_ms=" + drop_ms + " sync_ms=" + millis_since_start(syncing) +
        " pending=" + (unpublished ? "true" : "false") + " name=" + log_value(key.second));
    co_return UnmountAnswer{};
}

}  // namespace

// Ties the steps together: decide in the table, register the operation, carry out the chosen
// close, log the total time.
Task<UnmountAnswer> unmount_disk(app::AppState& state, boost::asio::any_io_executor blocking_pool,
                                 std::string name, std::string space, bool force) {
    const auto start = UnmountClock::now();
    const app::DiskKey key = app::disk_key(space, name);
    UnmountChoice choice = co_await choose_in_table(state, key, force, start);
    // A refused close ends here, before the operation is registered, so it never shows up as a
    // closing in progress.
    if (choice.refusal) co_return std::unexpected(std::move(*choice.refusal));

    const auto operation = app::begin_operation(state, key.first, key.second, "chiusura");
    // Copied because `choice` is moved into the closing step, and the mode is still needed for the
    // log.
    const std::string mode = choice.mode;
    // Starts out as success, so the no-op mode runs neither branch and still answers that the disk
    // is closed.
    UnmountAnswer closed;
    if (mode == "deferred") {
        closed = co_await close_deferred(blocking_pool, std::move(choice), key.second);
    } else if (mode == "immediate") {
        closed = co_await close_immediately(state, blocking_pool, std::move(choice), key);
    }
    if (!closed) co_return closed;
    app::log_timing("unmount.total ms=" + millis_since_start(start) + " mode=" + mode +
                    " name=" + log_value(key.second) + " space=" + key.first);
    co_return closed;
}

}  // namespace velmora::commands
