#pragma once
// The registry of read-only views: the entries of the mounted-disks table under a view's key
// (app/view_key.hpp), each a drive of a past state of one disk, at most one of each kind per
// disk. Snapshot views and cloud version views share it.
//
// open_view puts a past disk on a free drive letter (free_drive_letter.hpp) under `key`. The
// letter is chosen and held for the view under the table's lock (an entry with only its mount
// point, no drive), so two views started at once get different letters; the drive then starts
// outside the lock, so the table's readers never wait for a drive start. Once started the drive
// takes the held entry's place; if the entry was taken out meanwhile (the view closed, or
// replaced by a newer one), the drive just started stops and the opening fails with
// kViewClosedWhileOpening. Without a letter it fails with "err.nessuna_lettera"; a drive that
// does not start fails with the mount error's text (mount_init_error_text), and the letter is
// free again. Answers the drive ("Z:").
//
// close_view takes the entry out under the table's lock, then releases its handle (which
// unmounts the drive) on the blocking pool and waits for it; the failure is the job's text
// (app/blocking_job.hpp). Nothing at all when there is no such entry.
//
// view_mount_point: the drive of the view under `key`, none without one or while its drive is
// still starting.
//
// disk_has_view: whether a view of either kind of the disk (space, name) is in the table, its
// drive started or still starting. The commands that change a closed disk's name, place or
// data look at it besides the disk's own entry: a view reads the disk's stored objects.
//
// close_disk_views: closes the disk's views of both kinds, as close_view does, the snapshot
// view first; the first failure ends it.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::string_view kViewClosedWhileOpening =
    "visualizzazione chiusa durante l'apertura";

[[nodiscard]] std::expected<std::string, std::string> open_view(app::AppState& state,
                                                                const app::DiskKey& key,
                                                                state::OpenDisk disk);

[[nodiscard]] Task<std::expected<void, std::string>> close_view(
    app::AppState& state, boost::asio::any_io_executor blocking_pool, app::DiskKey key);

[[nodiscard]] std::optional<std::string> view_mount_point(app::AppState& state,
                                                          const app::DiskKey& key);

[[nodiscard]] bool disk_has_view(app::AppState& state, std::string_view space,
                                 std::string_view name);

[[nodiscard]] Task<std::expected<void, std::string>> close_disk_views(
    app::AppState& state, boost::asio::any_io_executor blocking_pool, std::string_view space,
    std::string_view name);

}  // namespace velmora::commands
