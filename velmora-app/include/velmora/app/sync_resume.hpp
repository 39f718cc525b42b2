#pragma once
// Finishing the waiting work of cloud disks that are not mounted, after a sign-in or an account
// link. A run walks the active disks of the cloud space; a disk with chunks still to upload is
// handed to a background session (a worker without a drive, kept in `mounts`), a disk with only
// a local "state" or "unpublished" file is published with reason and label "sync". Progress goes
// to the diagnostic log as "[timing] " lines; nothing reaches the page.
//
// Skipped without counting: a disk in `mounts`, one with a running operation, one whose per-disk
// lock is busy, and one with no local state whose "pins" folder is empty and whose "staging"
// folder holds no chunk still to upload. A disk that is opened holds its per-disk lock until it
// is closed or handed to its session. Nothing runs without a cloud session that reached the
// service during this sign-in.
//
// Runs never overlap: one asked for while another works starts when that one ends. The session
// lock is held only to read the session and clone the space; the catalog is read after.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/snapshot_policy.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

// The automatic-snapshot interval of a disk that neither its own entry nor the configuration
// sets.
inline constexpr std::uint64_t kDefaultSnapshotIntervalSecs = 3600;

// The background session's snapshot settings: automatic snapshots every `interval_secs`, or
// none when it is absent, thinned by the standard ages.
[[nodiscard]] mount::SnapshotPolicy auto_snapshot_settings(
    std::optional<std::uint64_t> interval_secs);

// The disk's own interval, else the configured one, else the default; none once the session went
// offline.
[[nodiscard]] std::optional<std::uint64_t> background_snapshot_interval(
    bool online, std::optional<std::uint64_t> disk, std::optional<std::uint64_t> configured);

// Starts a run detached on `runtime` and returns at once.
void spawn_sync_resume(boost::asio::any_io_executor runtime, std::shared_ptr<AppState> app);

Task<void> sync_resume_task(std::shared_ptr<AppState> app);

// Whether the disk was handed to a background session or published; or the error's text. The
// caller holds the disk's per-disk lock.
[[nodiscard]] Task<std::expected<bool, std::string>> resume_disk(AppState& app,
                                                                 const state::DiskEntry& entry,
                                                                 bool has_queue);

}  // namespace velmora::app
