/*
 * Answers questions about a mounted disk and runs commands on it. Plain readings wait for the fs
 * lock and hold it only while they read; the cached ones merely try for it and otherwise return
 * the last known figures, so they do not wait behind a long operation. Taking a snapshot needs the
 * save lock first, then the fs lock, and gives up the second while the backends store.
 * Finalisation and purge are only requested here, by setting flags.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::mount {
namespace {

constexpr std::uint64_t kActivityWindowSeconds = 2;

std::string copy_in_progress_text() {
    return state::CoreError(state::CoreError::Kind::CopyInProgress).message();
}

// The plain auto return type strips references, so the result is copied or moved out before the
// lock is released. The function passed in must not lock the fs mutex itself, since that mutex is
// not recursive.
template <typename Read>
auto locked(const SharedFsHandle& fs, Read read) {
    std::lock_guard lock(fs->mutex);
    return read(fs->state);
}

// Writable handles not cleaned up that wrote less than 2 s ago, without the fallback of
// active_writer_count to the last change.
std::uint64_t writing_handles(const fs::FsState& state) {
    std::uint64_t writing = 0;
    for (const auto& [id, file] : state.handles) {
        // A handle opened for writing that has not written yet has no last_write and is not
        // counted.
        if (file.writable && !file.cleaned_up && file.last_write &&
            fs::whole_seconds_since(*file.last_write) < fs::kWritingWindowSeconds) {
            ++writing;
        }
    }
    return writing;
}

// Uses active_writer_count with its fallback, so a recent change can count as a copy even when no
// handle is writing. The lock is released before the return, so the answer is only a snapshot of
// that moment.
bool copy_in_progress(const MountAccess& access) {
    return locked(access.fs,
                  [](const fs::FsState& state) { return fs::active_writer_count(state); }) > 0;
}

// Stores what was sealed, once the fragments it may name are durable, with the fs lock released
// (the save lock stays held by the caller) and commits the answer.
ServiceResult store_and_commit(SharedFs& shared, std::unique_lock<std::mutex>& lock,
                               const state::SealOutcome& sealed) {
    // Copied while the lock is still held, since the store below runs without it.
    state::BackendList backends = shared.state.disk.backends;
    lock.unlock();
    const state::StoreResult stored =
        run_on_mount_runtime(engine::store_sealed_record_durably(std::move(backends), sealed));
    lock.lock();
    const auto committed = commit_store_answer(shared.state, sealed, stored);
    // The lock is left released on success and on failure alike, so the caller must lock again
    // before it touches the state.
    lock.unlock();
    if (!committed) return std::unexpected(fs::fs_error_text(committed.error()));
    return {};
}

}  // namespace

bool unpublished_changes_locked(const MountHandle& handle) {
    return locked(handle.fs,
                  [](const fs::FsState& state) { return fs::unpublished_changes(state); });
}

bool auth_revoked_locked(const MountHandle& handle) {
    return locked(handle.fs, [](const fs::FsState& state) { return fs::auth_revoked(state); });
}

std::uint64_t active_writer_count_locked(const MountHandle& handle) {
    return locked(handle.fs,
                  [](const fs::FsState& state) { return fs::active_writer_count(state); });
}

std::optional<std::pair<std::string, std::uint64_t>> recent_change_locked(
    const MountHandle& handle) {
    return locked(handle.fs, [](const fs::FsState& state) {
        return fs::recent_change(state, kActivityWindowSeconds, 0);
    });
}

std::uint64_t pending_upload_count_locked(const MountHandle& handle) {
    return locked(handle.fs,
                  [](const fs::FsState& state) { return fs::pending_upload_count(state); });
}

std::vector<fs::OpenHandleReport> open_handle_list_locked(const MountHandle& handle) {
    return locked(handle.fs, [](const fs::FsState& state) { return fs::open_handle_list(state); });
}

std::vector<fs::OpenForWriting> files_open_for_writing_locked(const MountHandle& handle) {
    return locked(handle.fs,
                  [](const fs::FsState& state) { return fs::files_open_for_writing(state); });
}

bool state_format_is_old(const MountHandle& handle) {
    return locked(handle.fs,
                  [](const fs::FsState& state) { return state.disk.format_version < 2; });
}

// Gives 2 when a writer has unflushed data or a handle wrote less than 2 s ago, 1 when there is
// neither but the disk changed within the activity window, and 0 otherwise. The stronger case is
// tested first, so a write in progress is not reported as a mere recent change. One lock covers
// both tests.
int unmount_busy_state(const MountHandle& handle) {
    return locked(handle.fs, [](const fs::FsState& state) {
        if (fs::find_unflushed_writer(state) || writing_handles(state) > 0) return 2;
        return fs::changed_within(state, kActivityWindowSeconds, 0) ? 1 : 0;
    });
}

// Does not wait for the fs lock: if it is taken, the last stored count is returned, which may be
// out of date. When the lock is free, the fresh count is also stored for later callers. The
// calling thread must not already hold the mutex.
std::uint64_t pending_upload_count_cached(const MountHandle& handle) {
    std::unique_lock lock(handle.fs->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return handle.pending_cache->load();
    const std::uint64_t pending = fs::pending_upload_count(handle.fs->state);
    handle.pending_cache->store(pending);
    return pending;
}

namespace {

// What `read` takes of the readings' cache, refreshed first when the lock is free.
template <class Read>
auto read_cached(const MountHandle& handle, Read read) {
    CachedReadings& cached = *handle.readings_cache;
    // Only the fs lock is tried; the cache lock is waited for. Threads that find the fs busy still
    // get a consistent set, because the three readings are refreshed together under both locks.
    // Taking the fs lock first, and never waiting for it, rules out a deadlock between the two.
    std::unique_lock lock(handle.fs->mutex, std::try_to_lock);
    std::lock_guard cache_lock(cached.mutex);
    if (lock.owns_lock()) {
        const fs::FsState& state = handle.fs->state;
        cached.failure = state.disk.upload_failure;
        cached.unstored_files = fs::unstored_closed_files(state);
        cached.usage = engine::disk_usage_summary(state.disk);
    }
    // Runs under the cache lock and returns by value, so no caller keeps a reference into the
    // cache.
    return read(cached);
}

}  // namespace

std::optional<storage::StorageError> upload_failure_cached(const MountHandle& handle) {
    return read_cached(handle, [](const CachedReadings& cached) { return cached.failure; });
}

std::uint64_t unstored_files_cached(const MountHandle& handle) {
    return read_cached(handle, [](const CachedReadings& cached) { return cached.unstored_files; });
}

engine::DiskUsageSummary usage_summary_cached(const MountHandle& handle) {
    return read_cached(handle, [](const CachedReadings& cached) { return cached.usage; });
}

std::uint64_t upload_rate_get(const MountHandle& handle) {
    return handle.upload_rate->load();
}

bool mount_finalized_get(const MountHandle& handle) {
    return handle.finalized->load();
}

// Returns at once without waiting; mount_finalized_get tells when finalisation is done. Until then
// attach_drive can still withdraw the request.
void request_finalize(MountHandle& handle) {
    handle.finalize_requested->store(true);
}

// The order matters: stop is raised last, so a thread that sees it already finds the disk marked
// as purged and no finalisation requested.
void mark_purged(MountHandle& handle) {
    handle.purged.store(true);
    handle.finalize_requested->store(false);
    handle.stop->store(true);
}

// The copy shares ownership of the fs and the save lock, so a command can go on using them after
// the handle itself is gone.
MountAccess mount_handle_clone(const MountHandle& handle) {
    return {handle.mount_point, handle.fs, handle.save_lock, handle.change_notify};
}

std::string versions_folder_path(const MountHandle& handle, std::string_view id,
                                 std::string_view file_name) {
    return versions_folder_path(mount_handle_clone(handle), id, file_name);
}

// With mount point V:, id 7 and name a.txt, this gives V:\.velmora-versioni\7\a.txt.
std::string versions_folder_path(const MountAccess& access, std::string_view id,
                                 std::string_view file_name) {
    return fmt::format("{}\\.velmora-versioni\\{}\\{}", access.mount_point, id, file_name);
}

std::optional<std::string> windows_path_to_disk_path(const MountHandle& handle,
                                                     std::string_view path) {
    std::string_view mount = handle.mount_point;
    while (!mount.empty() && mount.back() == '\\') mount.remove_suffix(1);
    if (path.size() < mount.size()) return std::nullopt;
    for (std::size_t i = 0; i < mount.size(); ++i) {
        // Folds only A to Z, whatever the locale; bytes of other letters, accented ones included,
        // must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(path[i]) != lower(mount[i])) return std::nullopt;
    }
    // A cut inside a multi-byte character is no path of this drive.
    if (path.size() > mount.size() &&
        (static_cast<unsigned char>(path[mount.size()]) & 0xC0) == 0x80) {
        return std::nullopt;
    }
    std::string rest(path.substr(mount.size()));
    std::ranges::replace(rest, '\\', '/');
    // The result is rooted in either case: a remainder that is empty or lacks a leading slash gets
    // one.
    return rest.starts_with('/') ? rest : "/" + rest;
}

// Stages closed files, follows the stored state, makes puts durable where that is needed, and only
// then takes the snapshot, stores it and commits the answer. A failure in the steps before the
// snapshot returns without taking one.
std::expected<std::uint64_t, std::string> snapshot_create_locked(const MountAccess& access,
                                                                 std::string label) {
    // Asked before the locks are taken, because the check locks the fs mutex itself.
    if (copy_in_progress(access)) return std::unexpected(copy_in_progress_text());
    std::lock_guard saving(*access.save_lock);
    std::unique_lock lock(access.fs->mutex);
    stage_closed_files(*access.fs, lock);
    const auto followed = run_on_mount_runtime(
        fs::follow_stored_state(access.fs->state, engine::CommitMode::FullState));
    if (!followed)
        return std::unexpected(fs::fs_error_text(fs::FsError::from_core(followed.error())));
    // Offline, the seal keeps the state locally at once: over durable fragments only.
    auto durable =
        run_on_mount_runtime(engine::make_puts_durable_if_kept_locally(access.fs->state.disk));
    if (!durable) {
        return std::unexpected(fs::fs_error_text(
            fs::FsError::from_core(state::CoreError::from_storage(std::move(durable.error())))));
    }
    auto taken =
        fs::snapshot_create_manual(access.fs->state, fs::unix_seconds_now(), std::move(label));
    if (!taken) return std::unexpected(fs::fs_error_text(fs::FsError::from_core(taken.error())));
    // With nothing to store, the seq is returned directly and no backend is written.
    if (!std::holds_alternative<state::NothingToStore>(taken->outcome)) {
        if (auto stored = store_and_commit(*access.fs, lock, taken->outcome); !stored) {
            return std::unexpected(stored.error());
        }
    }
    // The fs lock may already be released at this point, but the seq is read from a local result
    // and not from the shared state.
    return taken->seq;
}

std::vector<engine::SnapshotSummary> snapshot_records_locked(const MountAccess& access) {
    return locked(access.fs, [](const fs::FsState& state) { return fs::snapshot_records(state); });
}

std::optional<std::uint64_t> state_matches_snapshot_locked(const MountAccess& access) {
    return locked(access.fs, [](const fs::FsState& state) {
        return engine::fat_equals_last_snapshot(state.disk);
    });
}

std::expected<std::vector<state::PathVersion>, std::string> file_versions_locked(
    const MountAccess& access, std::string_view path) {
    // Capturing the path by reference is fine, as the lambda runs to its end inside locked. The
    // error text is made after the fs lock is released.
    auto versions =
        locked(access.fs, [&](const fs::FsState& state) { return fs::file_versions(state, path); });
    if (!versions) return std::unexpected(fs::fs_error_text(versions.error()));
    return std::move(*versions);
}

// The key is the disk's id in text form, read under the fs lock.
std::string export_key_locked(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return state::disk_id_text(shared.state.disk.disk_id);
}

}  // namespace velmora::mount
