#pragma once
// What the application's commands may do with a mounted disk. Each service takes the disk's
// fs lock (and, where it stores the state, the save lock first), calls the file-system layer,
// runs its asynchronous operations on the mount runtime, releases the locks and answers a
// plain value or an error text. Those that read or change stored files (publication, snapshots,
// the current text, restores, format conversion) first stage every closed file
// (disk_saves.hpp). Errors are the FsError's display text, or
// "una copia è ancora in corso su questo disco" for the refusals of publication and snapshots.
//
// Threads: blocking threads of the application's runtime, never the drive's callback threads.
// pending_upload_count_cached, upload_failure_cached, unstored_files_cached and
// usage_summary_cached are the services that never wait for the lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/fs/writer_reports.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/file_versions.hpp>

namespace velmora::mount {

// A command's hold on a mounted disk without the table of mounted disks.
struct MountAccess {
    std::string mount_point;
    SharedFsHandle fs;
    std::shared_ptr<std::mutex> save_lock;
    // Where a restore's notice to the desktop shell goes.
    shell::ChangeNoticeSink change_notify = shell::change_notify;
};

using ServiceResult = std::expected<void, std::string>;

// One call into the file-system layer under the fs lock.
[[nodiscard]] bool unpublished_changes_locked(const MountHandle& handle);
[[nodiscard]] bool auth_revoked_locked(const MountHandle& handle);
[[nodiscard]] std::uint64_t active_writer_count_locked(const MountHandle& handle);
[[nodiscard]] std::optional<std::pair<std::string, std::uint64_t>> recent_change_locked(
    const MountHandle& handle);
[[nodiscard]] std::uint64_t pending_upload_count_locked(const MountHandle& handle);
[[nodiscard]] std::vector<fs::OpenHandleReport> open_handle_list_locked(const MountHandle& handle);
[[nodiscard]] std::vector<fs::OpenForWriting> files_open_for_writing_locked(
    const MountHandle& handle);
// The disk still uses the previous state format (below 2).
[[nodiscard]] bool state_format_is_old(const MountHandle& handle);

// 2: a copy is in progress (a writer has not covered its announced length, or wrote less than
// 2 s ago); 1: the last change is under 2 s old; 0: quiet.
[[nodiscard]] int unmount_busy_state(const MountHandle& handle);

// The count of chunks still to upload without waiting: the cached count when the lock is busy.
[[nodiscard]] std::uint64_t pending_upload_count_cached(const MountHandle& handle);
// Why the last upload of written content failed, while that failure lasts (the account
// service's store offline aside), without waiting: the failure read last when the lock is busy.
[[nodiscard]] std::optional<storage::StorageError> upload_failure_cached(const MountHandle& handle);
// The closed files whose content the storages refused and nothing could stage, held in memory
// only, read as upload_failure_cached reads the failure.
[[nodiscard]] std::uint64_t unstored_files_cached(const MountHandle& handle);
// The live disk's usage figures (its files, folders and sizes as they stand, saved or not), read
// as upload_failure_cached reads the failure.
[[nodiscard]] engine::DiskUsageSummary usage_summary_cached(const MountHandle& handle);

[[nodiscard]] std::uint64_t upload_rate_get(const MountHandle& handle);
[[nodiscard]] bool mount_finalized_get(const MountHandle& handle);
// The deferred unmount: the worker drains, finalises and ends on its own.
void request_finalize(MountHandle& handle);
// The disk is being purged: its release skips the drain and the finalisation.
void mark_purged(MountHandle& handle);
[[nodiscard]] MountAccess mount_handle_clone(const MountHandle& handle);

// "X:\.velmora-versioni\<id>\<file name>", X: the mount point.
[[nodiscard]] std::string versions_folder_path(const MountHandle& handle, std::string_view id,
                                               std::string_view file_name);
[[nodiscard]] std::string versions_folder_path(const MountAccess& access, std::string_view id,
                                               std::string_view file_name);
// The disk path of a Windows path on this drive ("X:\Docs\a.txt" -> "/Docs/a.txt"); none for a
// path on another drive.
[[nodiscard]] std::optional<std::string> windows_path_to_disk_path(const MountHandle& handle,
                                                                   std::string_view path);

// Publication (kind "manual" with the user's label, or label and kind "sync"): refused while a
// copy is in progress or the disk is offline; everything pending is uploaded first (for at
// most 30 s, then refused as a copy in progress); then the state is published and stored. The
// sequence number of the snapshot the publication recorded.
[[nodiscard]] std::expected<std::uint64_t, std::string> publish_locked(const MountAccess& access,
                                                                       std::string label,
                                                                       std::string kind);
// A manual snapshot, even of an unchanged tree; its sequence number. A disk offline with a local
// state folder keeps it there, once its puts are made durable (a failed barrier is the answer).
[[nodiscard]] std::expected<std::uint64_t, std::string> snapshot_create_locked(
    const MountAccess& access, std::string label);
// The bytes the disk stores for the file, or those of one of its kept versions.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> current_text_locked(
    const MountAccess& access, std::string_view path);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> version_content_locked(
    const MountAccess& access, std::string_view path, std::string_view id);
// The read plan of one kept version, made under the fs lock and carried out by the caller
// after it (engine/read_plan_execution.hpp), so a long fetch holds up no drive operation.
[[nodiscard]] std::expected<engine::ReadPlan, std::string> version_read_plan_locked(
    const MountAccess& access, std::string_view path, std::string_view id);
// The name the file table spells the file with, when the path names a file keeping the version.
[[nodiscard]] std::expected<std::string, std::string> version_file_name_locked(
    const MountAccess& access, std::string_view path, std::string_view id);
// Makes the version the file's content again; the shell is told the file changed.
[[nodiscard]] ServiceResult restore_version_locked(const MountAccess& access, std::string_view path,
                                                   std::string_view id);
[[nodiscard]] std::vector<engine::SnapshotSummary> snapshot_records_locked(
    const MountAccess& access);
// The largest number among the snapshots whose tree equals the live one.
[[nodiscard]] std::optional<std::uint64_t> state_matches_snapshot_locked(const MountAccess& access);
[[nodiscard]] std::expected<std::vector<state::PathVersion>, std::string> file_versions_locked(
    const MountAccess& access, std::string_view path);

// Rewrites a disk stored in an older state format in the current one.
[[nodiscard]] ServiceResult convert_format_locked(SharedFs& fs, std::mutex& save_lock);
// The disk id as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string export_key_locked(SharedFs& fs);

}  // namespace velmora::mount
