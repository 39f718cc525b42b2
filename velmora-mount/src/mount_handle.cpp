/*
 * Brings a disk into use: wraps its opened state in a shared handle, creates the WinFsp host over
 * the callbacks, and starts the worker. The three ways in differ in what they set up: a drive with
 * a worker, a worker without a drive, or a read-only drive without a worker. A drive can be
 * attached later to a handle that has none, and the worker is started again if it has finalised.
 */
#include <fmt/format.h>

#include <velmora/fs/fs_state.hpp>
#include <velmora/fs/incomplete_copies.hpp>
#include <velmora/mount/drive_notices.hpp>
#include <velmora/mount/drive_volume.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/winfsp/utf16.hpp>

#include "disk_worker.hpp"
#include "drive_callbacks.hpp"

namespace velmora::mount {
namespace {

SharedFlag new_flag(bool value) {
    return std::make_shared<std::atomic<bool>>(value);
}

SharedCount new_count(std::uint64_t value) {
    return std::make_shared<std::atomic<std::uint64_t>>(value);
}

MountError mount_failure(winfsp::NtStatus status) {
    return {MountError::Kind::Mount, platform_error_text(status)};
}

// A mounted disk matches names as Windows does, without regard to case.
state::OpenDisk held_by_the_mount(state::OpenDisk disk) {
    disk.fat.set_case_insensitive(true);
    return disk;
}

// The handle's fields before any drive or worker: the state wrapped, the flags cleared.
std::unique_ptr<MountHandle> new_handle(fs::FsState state, SnapshotPolicy policy,
                                        std::uint64_t pending, bool finalize_requested) {
    auto handle = std::make_unique<MountHandle>();
    handle->policy = policy;
    // Writes run on the drive's callback threads; their streams' tasks on the mount runtime.
    state.write_window = std::make_shared<engine::WriteWindow>(mount_runtime().get_executor());
    // The state is moved away here, so the write window has to be set before this line. From now
    // on the state is reached through the shared handle, under its mutex.
    handle->fs = std::make_shared<SharedFs>(std::move(state));
    handle->dirty = new_flag(false);
    handle->stop = new_flag(false);
    handle->save_lock = std::make_shared<std::mutex>();
    handle->finalize_requested = new_flag(finalize_requested);
    handle->finalized = new_flag(false);
    handle->finalise_lock = std::make_shared<std::mutex>();
    handle->upload_rate = new_count(0);
    // Seeds the figure that pending_upload_count_cached returns while the fs lock is taken by
    // someone else.
    handle->pending_cache = new_count(pending);
    return handle;
}

// What an unmount gives a copy it cuts off, for those the previous run was killed in.
void settle_copies_cut_by_a_crash(MountHandle& handle) {
    // Works on the state without the fs lock, which holds only because the caller runs this before
    // the drive and the worker exist.
    const std::vector<std::string> trashed = fs::trash_copies_cut_by_a_crash(handle.fs->state);
    if (trashed.empty()) return;
    // Only a copy moved to the trash marks the disk dirty; a mount that finds none starts with the
    // flag clear.
    handle.dirty->store(true);
    trace_line_always(
        "mount.copie_incomplete",
        fmt::format("nel_cestino={} prima={}", trashed.size(), file_tag(trashed.front())));
}

}  // namespace

AttachedDrive::AttachedDrive(std::unique_ptr<DriveCallbacks> drive_callbacks,
                             std::unique_ptr<winfsp::FileSystem> drive_host,
                             std::string drive_mount_point, shell::ChangeNoticeSink drive_notify)
    : callbacks(std::move(drive_callbacks)),
      host(std::move(drive_host)),
      mount_point(std::move(drive_mount_point)),
      change_notify(std::move(drive_notify)) {}
// Defined here, where drive_callbacks.hpp is included, because destroying or replacing the
// unique_ptr to the callbacks needs their complete type.
AttachedDrive::~AttachedDrive() = default;
AttachedDrive::AttachedDrive(AttachedDrive&&) noexcept = default;
AttachedDrive& AttachedDrive::operator=(AttachedDrive&&) noexcept = default;

bool winfsp_install_dir_found() {
    return winfsp::FileSystem::host_available();
}

// Goes from callbacks to host, mount point and dispatcher, in that order, since each step needs
// the one before. The callbacks live on the heap, so their address stays the same when
// AttachedDrive takes them over together with the host. A failure at any step returns an error and
// drops what was built so far. The notice of a new drive is sent only once the dispatcher has
// started.
std::expected<AttachedDrive, MountError> mount_start(SharedFsHandle fs, SharedFlag dirty,
                                                     std::shared_ptr<std::mutex> save_lock,
                                                     const std::string& mount_point,
                                                     bool policy_enabled, bool read_only,
                                                     std::optional<std::uint64_t> nominal_size,
                                                     const winfsp::HostSettings& host_settings,
                                                     shell::ChangeNoticeSink change_notify) {
    // Tested first so that a missing WinFsp is told as an Init failure; the later failures are all
    // of kind Mount.
    if (!winfsp::FileSystem::host_available()) {
        return std::unexpected(MountError{MountError::Kind::Init, host_unavailable_text()});
    }
    // A read-only drive has no commits, which is why its caller may pass a null save_lock. The fs
    // handle is not moved here because the context below still needs it.
    auto commits = read_only ? nullptr : std::make_shared<DiskCommits>(fs, std::move(save_lock));
    auto callbacks = std::make_unique<DriveCallbacks>(
        MountContext{nominal_size, mount_point, std::move(fs), std::move(dirty), policy_enabled,
                     change_notify},
        std::move(commits));
    const winfsp::VolumeParams params =
        drive_volume_params(read_only, std::chrono::system_clock::now());
    auto host = winfsp::FileSystem::create(params, *callbacks, host_settings);
    if (!host) return std::unexpected(mount_failure(host.error()));
    const std::u16string letter = winfsp::utf16_from_utf8(mount_point).value_or(u"");
    if (const auto status = (*host)->set_mount_point(letter); status != winfsp::NtStatus::Success) {
        return std::unexpected(mount_failure(status));
    }
    if (const auto status = (*host)->start_dispatcher(); status != winfsp::NtStatus::Success) {
        return std::unexpected(mount_failure(status));
    }
    notify_drive_added(change_notify, mount_point);
    return AttachedDrive(std::move(callbacks), std::move(*host), mount_point,
                         std::move(change_notify));
}

std::expected<std::unique_ptr<MountHandle>, MountError> mount_disk_thread(
    state::OpenDisk disk, std::string mount_point, SnapshotPolicy policy,
    std::optional<std::uint64_t> nominal_size, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify, fs::WriteBounds write_bounds) {
    // Counted here because the disk is moved into the handle by the next statement.
    const std::uint64_t pending = state::unplaced_chunk_count(disk);
    auto handle =
        new_handle(fs::fs_state_new(held_by_the_mount(std::move(disk)), nominal_size, write_bounds),
                   policy, pending, false);
    settle_copies_cut_by_a_crash(*handle);
    auto drive =
        mount_start(handle->fs, handle->dirty, handle->save_lock, mount_point, policy.enabled != 0,
                    false, nominal_size, host_settings, change_notify);
    if (!drive) {
        handle->fs.reset();  // nothing to unmount
        return std::unexpected(drive.error());
    }
    handle->change_notify = std::move(change_notify);
    handle->nominal_size = nominal_size;
    handle->host = std::move(*drive);
    handle->mount_point = std::move(mount_point);
    // Started last: a failed mount then leaves no thread to stop, and the worker's shares are
    // taken from a handle whose fields are already filled in.
    handle->worker = start_worker(worker_shares(*handle));
    return handle;
}

// A session without a drive, with finalisation requested from the beginning. The before_finalise
// callback is stored before the worker starts, so the worker cannot reach finalisation ahead of
// it. As host stays empty, attach_drive can add a drive later.
std::unique_ptr<MountHandle> start_background_session(state::OpenDisk disk, SnapshotPolicy policy,
                                                      std::function<void()> before_finalise) {
    const std::uint64_t pending = state::unplaced_chunk_count(disk);
    auto handle =
        new_handle(fs::fs_state_new(held_by_the_mount(std::move(disk))), policy, pending, true);
    handle->before_finalise = std::move(before_finalise);
    handle->worker = start_worker(worker_shares(*handle));
    return handle;
}

// Mounts with no worker, no commits, a disabled snapshot policy and a pending count of 0. The
// handle is marked read_only so that a later attach_drive starts no worker for it either.
std::expected<std::unique_ptr<MountHandle>, MountError> mount_read_only_view(
    state::OpenDisk disk, std::string mount_point, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify) {
    SnapshotPolicy policy;
    policy.enabled = 0;
    auto handle = new_handle(fs::fs_state_new_read_only(held_by_the_mount(std::move(disk))), policy,
                             0, false);
    auto drive = mount_start(handle->fs, handle->dirty, nullptr, mount_point, false, true,
                             std::nullopt, host_settings, change_notify);
    if (!drive) {
        handle->fs.reset();
        return std::unexpected(drive.error());
    }
    handle->change_notify = std::move(change_notify);
    handle->host = std::move(*drive);
    handle->mount_point = std::move(mount_point);
    handle->read_only = true;
    return handle;
}

// With a drive already present this does nothing, ignores its arguments and reports success.
// Otherwise it withdraws a requested finalisation, restarts the worker if needed and mounts. The
// host is set last, so a failed mount leaves a session without a drive that can be tried again,
// with finalisation still withdrawn.
std::expected<void, MountError> attach_drive(MountHandle& handle, std::string mount_point,
                                             const winfsp::HostSettings& host_settings,
                                             shell::ChangeNoticeSink change_notify) {
    if (handle.host) return {};
    {
        // After this, a worker either has finalised (and is replaced below) or never will.
        std::lock_guard finalising(*handle.finalise_lock);
        handle.finalize_requested->store(false);
    }
    // Read after the request is withdrawn, when the answer can no longer change under us. A handle
    // opened for writing needs a new worker if the old one finalised or if there was none.
    const bool restart = !handle.read_only && (handle.finalized->load() || !handle.worker);
    if (restart) {
        // Both flags are cleared before the new worker starts, or it would find the marks left by
        // the previous one.
        handle.finalized->store(false);
        handle.stop->store(false);
        // The old thread is joined before its object is replaced, so two workers do not run on
        // this handle at once.
        if (handle.worker && handle.worker->joinable()) handle.worker->join();
        handle.worker = start_worker(worker_shares(handle));
    }
    auto drive = mount_start(handle.fs, handle.dirty, handle.save_lock, mount_point,
                             handle.policy.enabled != 0, handle.read_only, handle.nominal_size,
                             host_settings, change_notify);
    if (!drive) return std::unexpected(drive.error());
    handle.change_notify = std::move(change_notify);
    handle.mount_point = std::move(mount_point);
    handle.host = std::move(*drive);
    return {};
}

}  // namespace velmora::mount
