#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/overtaken_releases.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/deferred_finalize.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/fsync_stages.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/types/run_on_this_thread.hpp>

namespace velmora::mount {
namespace {

// The fragments the sealed state may name made durable on every back end, then the state
// stored. A failed barrier leaves its text in `durable`, and nothing stored.
struct DurableStore {
    SaveResult durable;
    state::StoreResult stored;
};

Task<DurableStore> store_once_durable(state::BackendList backends,
                                      const state::SealOutcome& sealed) {
    DurableStore answer;
    {
        const StageTimer barrier(FsyncStage::Barrier);
        if (auto durable = co_await engine::make_puts_durable(std::move(backends)); !durable)
            answer.durable = std::unexpected(durable.error().message());
    }
    if (answer.durable) {
        const StageTimer put(FsyncStage::Put);
        answer.stored = co_await engine::store_sealed_record(sealed);
    }
    co_return answer;
}

// A store on this computer runs on the saving thread, which an fsync may be waiting on: a hop
// onto the mount runtime and back costs as much as the store itself. A network store runs on
// the runtime, whose connections it keeps from one save to the next.
bool stored_locally(const state::SealOutcome& sealed) {
    if (const auto* delta = std::get_if<state::JournalDeltaWrite>(&sealed))
        return delta->store->is_local();
    if (const auto* full = std::get_if<state::FullStateWrite>(&sealed))
        return full->store->is_local();
    return true;
}

DurableStore store_durably(state::BackendList backends, const state::SealOutcome& sealed) {
    Task<DurableStore> task = store_once_durable(std::move(backends), sealed);
    if (stored_locally(sealed)) return run_on_this_thread(std::move(task));
    return run_on_mount_runtime(std::move(task));
}

// Whether the store went over a release another device stored meanwhile
// (overtaken_releases.hpp), its placements then taken back and a full state due.
using StoreOutcome = std::expected<bool, std::string>;

// Stores what was sealed with the fs lock released, once the fragments it may name are durable,
// then commits the store's answer under it again, after the look for an overtaken release.
StoreOutcome store_and_commit(std::unique_lock<std::mutex>& lock, fs::FsState& state,
                              const state::SealOutcome& sealed, std::string_view commit_event) {
    state::BackendList backends = state.disk.backends;
    lock.unlock();
    const DurableStore done = store_durably(std::move(backends), sealed);
    lock.lock();
    if (!done.durable) {
        // The seal took the pending changes a delta would carry: the next save stores them all.
        state.disk.full_state_due = true;
        trace_line_always(commit_event, done.durable.error());
        return std::unexpected(done.durable.error());
    }
    const bool overtook_release =
        engine::store_may_overtake_release(state.disk, sealed, done.stored) &&
        run_on_mount_runtime(engine::take_back_overtaken_releases(state.disk));
    const StageTimer committing(FsyncStage::Commit);
    if (const auto committed = commit_store_answer(state, sealed, done.stored); !committed) {
        std::string text = fs::fs_error_text(committed.error());
        trace_line_always(commit_event, text);
        return std::unexpected(std::move(text));
    }
    return overtook_release;
}

// Nothing may be sealed over a newer stored state this device could not take in, and no entry
// over another device's: a delta that finds the journal moved on becomes a whole state that
// follows it. Its reads run where the store would run (stored_locally).
SaveResult follow_stored_state(fs::FsState& state, engine::CommitMode mode,
                               std::string_view event) {
    Task<std::expected<void, state::CoreError>> follow = fs::follow_stored_state(state, mode);
    const auto followed = state.disk.record_store->is_local()
                              ? run_on_this_thread(std::move(follow))
                              : run_on_mount_runtime(std::move(follow));
    if (followed) return {};
    std::string text = fs::fs_error_text(fs::FsError::from_core(followed.error()));
    trace_line_always(event, text);
    return std::unexpected(std::move(text));
}

// A disk offline with a local state folder keeps its seal there at once (disk_commit.hpp): the
// fragments that state may name are made durable first, under the fs lock, so that none is
// placed in between.
SaveResult make_puts_durable_if_kept_locally(fs::FsState& state, std::string_view event) {
    // Answered here for any other disk: an fsync waits on this thread, and a hop onto the
    // runtime and back costs it as much as the rest of its save.
    if (!engine::seals_state_locally(state.disk)) return {};
    const auto durable =
        run_on_mount_runtime(engine::make_puts_durable_if_kept_locally(state.disk));
    if (durable) return {};
    trace_line_always(event, durable.error().message());
    return std::unexpected(durable.error().message());
}

// One save with the fs lock held through `lock`: the follow, the seal, the store and its commit.
StoreOutcome save_once(fs::FsState& state, std::unique_lock<std::mutex>& lock,
                       engine::CommitMode commit, std::chrono::steady_clock::time_point began) {
    std::optional<StageTimer> sealing(std::in_place, FsyncStage::Seal);
    if (auto followed = follow_stored_state(state, commit, "save_state.follow"); !followed) {
        return std::unexpected(followed.error());
    }
    if (auto durable = make_puts_durable_if_kept_locally(state, "save_state.durable"); !durable) {
        return std::unexpected(durable.error());
    }
    const auto sealed = fs::seal_state_for_save(state, commit);
    sealing.reset();
    if (!sealed) {
        std::string text = fs::fs_error_text(fs::FsError::from_core(sealed.error()));
        trace_line_always("save_state.prepare", text);
        return std::unexpected(std::move(text));
    }
    if (std::holds_alternative<state::NothingToStore>(*sealed)) return false;
    StoreOutcome saved = store_and_commit(lock, state, *sealed, "save_state.commit");
    if (std::holds_alternative<state::FullStateWrite>(*sealed)) note_fsync_full_state(began);
    return saved;
}

// A store that went over a release is followed at once by a full save, until one does not.
SaveResult save_again_while_overtaken(fs::FsState& state, std::unique_lock<std::mutex>& lock,
                                      StoreOutcome stored) {
    while (stored && *stored) {
        stored =
            save_once(state, lock, engine::CommitMode::FullState, std::chrono::steady_clock::now());
    }
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
}

}  // namespace

fs::FsResult<void> commit_store_answer(fs::FsState& state, const state::SealOutcome& sealed,
                                       const state::StoreResult& stored) {
    if (stored.kind != state::StoreResult::Kind::Stored && state.disk.local_state) {
        auto durable = run_on_mount_runtime(engine::make_puts_durable(state.disk.backends));
        if (!durable) {
            state.disk.full_state_due = true;
            return fs::core_failure(state::CoreError::from_storage(std::move(durable.error())));
        }
    }
    return fs::state_commit(state, sealed, stored);
}

void stage_closed_files(SharedFs& fs, std::unique_lock<std::mutex>& lock) {
    fs.closed_files_recorded.wait(lock, [&] { return !fs.state.closed_files_in_flight; });
    if (fs::closed_files_unstaged(fs.state)) {
        static_cast<void>(run_on_mount_runtime(fs::fs_stage_unstaged(fs.state)));
    }
}

SaveResult save_state(SharedFs& fs, std::mutex& save_lock, SaveMode mode) {
    std::lock_guard saving(save_lock);
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(fs.mutex);
    stage_closed_files(fs, lock);
    const engine::CommitMode commit =
        mode == SaveMode::FullState ? engine::CommitMode::FullState : engine::CommitMode::Save;
    return save_again_while_overtaken(fs.state, lock, save_once(fs.state, lock, commit, began));
}

void auto_snapshot(SharedFs& fs, std::mutex& save_lock, std::uint64_t now,
                   const SnapshotPolicy& policy) {
    std::lock_guard saving(save_lock);
    std::unique_lock lock(fs.mutex);
    stage_closed_files(fs, lock);
    // Following reads and opens the stored state: not for a tree no snapshot would take.
    if (!fs::auto_snapshot_wanted(fs.state)) return;
    if (!follow_stored_state(fs.state, engine::CommitMode::FullState, "auto_snapshot.follow"))
        return;
    if (!make_puts_durable_if_kept_locally(fs.state, "auto_snapshot.durable")) return;
    const auto prepared = fs::auto_snapshot_prepare(fs.state, now, snapshot_retention(policy));
    if (!prepared) {
        trace_line_always("auto_snapshot.prepare",
                          fs::fs_error_text(fs::FsError::from_core(prepared.error())));
        return;
    }
    if (!*prepared) return;
    static_cast<void>(save_again_while_overtaken(
        fs.state, lock, store_and_commit(lock, fs.state, **prepared, "auto_snapshot.commit")));
}

void release_unreferenced_locked(SharedFs& fs, std::mutex& save_lock) {
    std::lock_guard saving(save_lock);
    std::lock_guard lock(fs.mutex);
    static_cast<void>(run_on_mount_runtime(fs::fs_deferred_finalize(fs.state)));
}

void finalize_step(SharedFs& fs, std::mutex& save_lock, std::atomic<bool>& dirty,
                   const SnapshotPolicy& policy, bool skip, bool leftover) {
    if (skip) return;
    dirty.store(false);
    if (policy.enabled != 0) {
        auto_snapshot(fs, save_lock, fs::unix_seconds_now(), policy);
        if (!leftover) release_unreferenced_locked(fs, save_lock);
    }
    static_cast<void>(save_state(fs, save_lock, SaveMode::FullState));
}

void periodic_save(const SnapshotPolicy& policy, SharedFs& fs, std::mutex& save_lock,
                   std::atomic<bool>& dirty) {
    dirty.store(false);
    if (policy.enabled != 0) auto_snapshot(fs, save_lock, fs::unix_seconds_now(), policy);
    static_cast<void>(save_state(fs, save_lock, SaveMode::FullState));
}

}  // namespace velmora::mount
