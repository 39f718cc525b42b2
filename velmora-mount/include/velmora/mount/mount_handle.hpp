#pragma once
// MountHandle: one disk the application holds in its table of mounted disks, with its drive
// (when attached), its file-system state, the flags it shares with its worker thread and the
// save lock. Four ways make one: mount_disk_thread (a drive and a worker), attach_drive (a
// drive again for a handle whose drive was detached), start_background_session (no drive; the
// worker drains, finalises and ends) and mount_read_only_view (a read-only drive, no worker).
// Releasing the handle runs the unmount sequence (unmount.hpp): drive removed, worker stopped
// and joined, pending uploads drained for a short while, state finalised and saved.
//
// A background session may be given a step its workers run in their finalise step, with the
// finalise lock held, before they finalise; a caller that must see that moment gives one.
//
// Threads: the handle itself belongs to one thread at a time (the application's table); its
// shared fields are reached by the drive's callbacks, the worker and the command services
// (mount_services.hpp). Lock order: save_lock before the fs lock. The flags are atomics with no
// ordering between them.
//
// The host settings say where drives appear (the mount root) and how long an unmount lets
// programs close what they hold open on the drive; the change-notice sink is where the drive's
// notices to the desktop shell go (drive_notices.hpp), the shell's change_notify unless the
// starter gives another.
//
// Failures: MountError (mount_error.hpp) when the drive cannot be started; nothing is left
// running then. A thread that cannot be started ends the process.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/mount/mount_error.hpp>
#include <velmora/mount/shared_fs.hpp>
#include <velmora/mount/snapshot_policy.hpp>
#include <velmora/shell/change_notice.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/winfsp/file_system.hpp>

namespace velmora::mount {

class DriveCallbacks;

// A started drive: its host and the callbacks the host calls, which outlive it.
struct AttachedDrive {
    AttachedDrive(std::unique_ptr<DriveCallbacks> callbacks,
                  std::unique_ptr<winfsp::FileSystem> host, std::string mount_point,
                  shell::ChangeNoticeSink change_notify);
    ~AttachedDrive();
    AttachedDrive(AttachedDrive&&) noexcept;
    AttachedDrive& operator=(AttachedDrive&&) noexcept;

    std::unique_ptr<DriveCallbacks> callbacks;
    std::unique_ptr<winfsp::FileSystem> host;  // destroyed before the callbacks
    std::string mount_point;
    shell::ChangeNoticeSink change_notify;
};

// What a service last read of the disk, for the services that never wait for the fs lock.
struct CachedReadings {
    std::mutex mutex;
    std::optional<storage::StorageError> failure;  // guarded by mutex
    std::uint64_t unstored_files = 0;              // guarded by mutex
    engine::DiskUsageSummary usage;                // guarded by mutex
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCount = std::shared_ptr<std::atomic<std::uint64_t>>;

struct MountHandle {
    MountHandle() = default;
    ~MountHandle();  // the unmount sequence
    MountHandle(const MountHandle&) = delete;
    MountHandle& operator=(const MountHandle&) = delete;

    SnapshotPolicy policy;
    std::optional<std::uint64_t> nominal_size;
    std::optional<AttachedDrive> host;
    std::string mount_point;  // empty for a background session
    // Where the shell's notices of its drive and of a restore go: those its last drive start
    // was given.
    shell::ChangeNoticeSink change_notify = shell::change_notify;
    SharedFsHandle fs;
    SharedFlag dirty;  // the state changed and should be saved
    SharedFlag stop;   // the worker leaves its loop
    std::shared_ptr<std::mutex> save_lock;
    SharedFlag finalize_requested;  // the worker drains, finalises and ends
    SharedFlag finalized;           // the worker has finalised
    // Held by the worker through its finalise step, so that a re-attach waits for its end.
    std::shared_ptr<std::mutex> finalise_lock;
    // Run by each worker in its finalise step; none unless the session was given one.
    std::function<void()> before_finalise;
    SharedCount upload_rate;    // bytes per second of the current drain
    SharedCount pending_cache;  // last known count of chunks to upload
    std::shared_ptr<CachedReadings> readings_cache = std::make_shared<CachedReadings>();
    std::optional<std::thread> worker;
    bool read_only = false;
    std::atomic<bool> purged{false};  // skip the drain and finalisation at release
};

// Starts a drive at the mount point ("X:") and the disk's worker; `write_bounds` limit the
// written content its open files hold in memory for staging.
[[nodiscard]] std::expected<std::unique_ptr<MountHandle>, MountError> mount_disk_thread(
    state::OpenDisk disk, std::string mount_point, SnapshotPolicy policy,
    std::optional<std::uint64_t> nominal_size, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify = shell::change_notify,
    fs::WriteBounds write_bounds = {});

// Gives a drive back to a handle without one, restarting its worker when it has ended. A
// worker in its finalise step is waited for, then replaced. A handle with a drive is left as
// it is.
[[nodiscard]] std::expected<void, MountError> attach_drive(
    MountHandle& handle, std::string mount_point, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify = shell::change_notify);

// No drive: the worker drains what is pending, finalises and ends.
[[nodiscard]] std::unique_ptr<MountHandle> start_background_session(
    state::OpenDisk disk, SnapshotPolicy policy, std::function<void()> before_finalise = {});

// A read-only drive of a past disk version; no worker, nothing is ever saved.
[[nodiscard]] std::expected<std::unique_ptr<MountHandle>, MountError> mount_read_only_view(
    state::OpenDisk disk, std::string mount_point, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify = shell::change_notify);

// Starts the host of one drive over the shared state: file system created with the drive's
// volume parameters, mount point set, dispatcher started, the shell told through
// `change_notify`. A writable drive's fsyncs save the state under the save lock.
[[nodiscard]] std::expected<AttachedDrive, MountError> mount_start(
    SharedFsHandle fs, SharedFlag dirty, std::shared_ptr<std::mutex> save_lock,
    const std::string& mount_point, bool policy_enabled, bool read_only,
    std::optional<std::uint64_t> nominal_size, const winfsp::HostSettings& host_settings,
    shell::ChangeNoticeSink change_notify);

// A drive taken out of its handle goes away: the shell is told, the mount point removed, the
// programs' open handles given the host's wait and then cut off, the host deleted. The disk's
// worker and state are the handle's and stay as they are.
void release_drive(AttachedDrive drive);

// Whether drives can be started at all (the answer of the winfsp_installed command).
[[nodiscard]] bool winfsp_install_dir_found();

}  // namespace velmora::mount
