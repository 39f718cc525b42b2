// The command services that store the disk state or reach its kept versions: publication,
// version contents and restores, format conversion.

#include <chrono>
#include <thread>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/format_conversion.hpp>
#include <velmora/fs/fs_publish.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/drive_notices.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>

#include "drain.hpp"

namespace velmora::mount {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long publication waits for pending uploads, and the pause between two rounds.
constexpr auto kUploadWait = 30s;
constexpr auto kUploadPoll = 200ms;

std::unexpected<std::string> failure(const fs::FsError& error) {
    return std::unexpected(fs::fs_error_text(error));
}

// A copy in progress is told in the engine's own words, as every refusal of publication.
std::unexpected<std::string> refusal(const fs::FsError& error) {
    const state::CoreError* cause = error.core_error();
    if (cause != nullptr && cause->kind() == state::CoreError::Kind::CopyInProgress) {
        return std::unexpected(cause->message());
    }
    return failure(error);
}

// Holds the fs lock only for the check, so the answer may be out of date once it returns. That is
// why upload_everything asks again before each pause.
fs::FsResult<void> publishable(SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    return fs::check_publishable(shared.state);
}

// Drain passes of its own (its own stop flag and rate, never the worker's) until one uploads
// nothing.
void drain_until_idle(SharedFs& shared) {
    const std::atomic<bool> never_stop{false};
    std::atomic<std::uint64_t> own_rate{0};
    while (drain(shared, kWorkerDrainBatch, never_stop, own_rate)) {
    }
}

// Every pending chunk uploaded, or the refusal that stands: the disk's own (offline, a copy
// started meanwhile), or a copy in progress once the wait is over.
fs::FsResult<void> upload_everything(SharedFs& shared) {
    // The deadline is looked at only after a drain and a count, so at least one full round is
    // made. A round in progress is not cut short, and the whole wait can last longer than 30 s.
    const auto deadline = Clock::now() + kUploadWait;
    for (;;) {
        drain_until_idle(shared);
        std::unique_lock lock(shared.mutex);
        const std::uint64_t pending = fs::pending_upload_count(shared.state);
        // Must be released here: publishable and the next drain need the same mutex, which is not
        // recursive, and the pause must not hold up other users of the state.
        lock.unlock();
        if (pending == 0) return {};
        if (Clock::now() >= deadline) {
            return fs::core_failure(state::CoreError(state::CoreError::Kind::CopyInProgress));
        }
        if (auto refused = publishable(shared); !refused) return refused;
        std::this_thread::sleep_for(kUploadPoll);
    }
}

}  // namespace

// Refuses early if the disk cannot be published, stages closed files and uploads what is pending,
// all without the save lock. It then seals under both locks, stores with only the save lock held,
// and commits the answer under both again. Returns the seq of the snapshot it appended.
std::expected<std::uint64_t, std::string> publish_locked(const MountAccess& access,
                                                         std::string label, std::string kind) {
    SharedFs& shared = *access.fs;
    if (auto refused = publishable(shared); !refused) return refusal(refused.error());
    {
        // In a block of its own, so that the fs lock is free again before upload_everything takes
        // it.
        std::unique_lock lock(shared.mutex);
        stage_closed_files(shared, lock);
    }
    if (auto waited = upload_everything(shared); !waited) return refusal(waited.error());

    // The save lock comes before the fs lock wherever this code takes both; the reverse order
    // could deadlock. It is held to the end, so no other save under it falls between the seal and
    // its commit.
    std::lock_guard saving(*access.save_lock);
    std::unique_lock lock(shared.mutex);
    const auto published = run_on_mount_runtime(
        fs::fs_publish(shared.state, std::move(label), std::move(kind), fs::unix_seconds_now()));
    if (!published) return failure(published.error());
    // The publication's snapshot is the one it has just appended.
    const std::uint64_t seq = shared.state.disk.snapshots.back().seq;
    const state::SealOutcome sealed = *published;
    // Copied under the lock because the store runs without it.
    state::BackendList backends = shared.state.disk.backends;
    lock.unlock();
    const state::StoreResult stored =
        run_on_mount_runtime(engine::store_sealed_record_durably(std::move(backends), sealed));
    lock.lock();
    // The store's answer is handed over whether it succeeded or not; the seq is returned only if
    // the commit accepts it.
    if (auto committed = commit_store_answer(shared.state, sealed, stored); !committed) {
        return failure(committed.error());
    }
    return seq;
}

// Closed files are staged first, so the text is read from the state that staging leaves. The fs
// lock is held until the task on the runtime has finished, which keeps the state from changing
// under it.
std::expected<std::vector<std::uint8_t>, std::string> current_text_locked(const MountAccess& access,
                                                                          std::string_view path) {
    std::unique_lock lock(access.fs->mutex);
    stage_closed_files(*access.fs, lock);
    auto text = run_on_mount_runtime(fs::fs_current_text(access.fs->state, std::string(path)));
    if (!text) return failure(text.error());
    return std::move(*text);
}

// Unlike current_text_locked, this stages nothing first. The fs lock is held for the whole read,
// so other users of the state wait until the content is complete.
std::expected<std::vector<std::uint8_t>, std::string> version_content_locked(
    const MountAccess& access, std::string_view path, std::string_view id) {
    std::lock_guard lock(access.fs->mutex);
    auto content = run_on_mount_runtime(
        fs::fs_version_content(access.fs->state, std::string(path), std::string(id)));
    if (!content) return failure(content.error());
    return std::move(*content);
}

// Returns a plan instead of the content, so it runs nothing on the mount runtime while it holds
// the fs lock.
std::expected<engine::ReadPlan, std::string> version_read_plan_locked(const MountAccess& access,
                                                                      std::string_view path,
                                                                      std::string_view id) {
    std::lock_guard lock(access.fs->mutex);
    auto plan = fs::fs_version_read_plan(access.fs->state, path, id);
    if (!plan) return failure(plan.error());
    return std::move(*plan);
}

std::expected<std::string, std::string> version_file_name_locked(const MountAccess& access,
                                                                 std::string_view path,
                                                                 std::string_view id) {
    std::lock_guard lock(access.fs->mutex);
    auto name = fs::fs_version_file_name(access.fs->state, path, id);
    if (!name) return failure(name.error());
    return std::move(*name);
}

ServiceResult restore_version_locked(const MountAccess& access, std::string_view path,
                                     std::string_view id) {
    // The restore stores a whole state: no save sealed before it may store after it.
    std::lock_guard saving(*access.save_lock);
    std::unique_lock lock(access.fs->mutex);
    stage_closed_files(*access.fs, lock);
    const auto restored = run_on_mount_runtime(fs::fs_restore_version(
        access.fs->state, std::string(path), std::string(id), fs::unix_seconds_now()));
    // Released before the notice goes out, so the shell is not told under the fs lock. The save
    // lock stays held until the return.
    lock.unlock();
    if (!restored) return failure(restored.error());
    notify_item_updated(access.change_notify, access.mount_point, path);
    return {};
}

// Keeps both locks until the conversion has ended, so neither a save nor a drive callback that
// takes them can meet a half-converted state.
ServiceResult convert_format_locked(SharedFs& shared, std::mutex& save_lock) {
    std::lock_guard saving(save_lock);
    std::unique_lock lock(shared.mutex);
    stage_closed_files(shared, lock);
    const auto converted = run_on_mount_runtime(fs::fs_convert_disk_format(shared.state));
    if (!converted) return failure(converted.error());
    return {};
}

}  // namespace velmora::mount
