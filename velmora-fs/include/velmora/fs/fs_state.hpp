#pragma once
// FsState: what the file-system layer knows about one mounted disk (or one read-only view of a
// past version, or one unmounted disk whose pending work runs in the background): the engine's
// open disk, the open files and their shared contents, the file time shown for each path, the
// files created through the drive, and a few marks of recent activity.
//
// Ownership and threads: the mount keeps the FsState behind one mutex that it shares between
// the drive's callbacks, the disk's worker and the commands. Every operation of this library
// runs with that mutex held by its caller and takes no lock itself; only the running of a read
// plan (prepared_read.hpp) happens after it is released.
//
// Handle ids start at 1 and are never given out twice within one FsState.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <velmora/engine/write_window.hpp>
#include <velmora/fs/open_file.hpp>
#include <velmora/state/open_disk.hpp>

namespace velmora::fs {

// How much written content may wait in memory for background staging: per open file (its
// streamed tail and the pieces not kept yet) and over the whole state. A writer that finds a
// bound reached waits for staging. Small files (up to stream_threshold) stay whole in memory
// until their flush, uncounted.
struct WriteBounds {
    std::uint64_t per_file = std::uint64_t{64} << 20;
    std::uint64_t total = std::uint64_t{512} << 20;
};

using PathMap = std::map<std::string, std::uint64_t, std::less<>>;

struct OpenViewLease;

struct FsState {
    explicit FsState(state::OpenDisk open_disk) : disk(std::move(open_disk)) {}

    state::OpenDisk disk;
    std::vector<std::string> noise_removed_names;  // the last 32, oldest first
    std::uint64_t noise_removed_by_name = 0;
    std::uint64_t noise_removed_empty = 0;
    std::uint64_t noise_removed_short_lived = 0;
    // The last write or length change through a writable handle, and its path.
    std::optional<MonotonicClock::time_point> last_change;
    std::optional<std::string> last_changed_path;
    std::map<std::uint64_t, OpenFile> handles;
    PathMap path_times;     // path -> Windows file time shown for it
    PathMap created_paths;  // path -> Unix seconds of its creation through this state
    // Contents of closed files not staged yet, by path: those whose last staging failed,
    // staged again by the next flush, save or unmount (fs_stage_unstaged), and those a close
    // left to a batch (closed_file_batches.hpp), staged by the batch or the next save or
    // unmount; each one shared again by the next open of its path.
    std::map<std::string, std::shared_ptr<FileContent>, std::less<>> unstaged_files;
    // A batch of closed files is being staged with this lock released.
    bool closed_files_in_flight = false;
    std::uint64_t next_handle = 1;
    std::uint64_t created_filetime = 0;  // when the state was built
    // The largest end a write or length change may reach.
    std::uint64_t max_file_size = std::numeric_limits<std::uint64_t>::max();
    WriteBounds write_bounds;
    // What the streams of this state's open files hold for staging (open_file.hpp).
    std::shared_ptr<engine::WriteWindow> write_window = std::make_shared<engine::WriteWindow>();
    // A read-only view's registration as a view of its disk (open_views.hpp); null otherwise.
    std::shared_ptr<const OpenViewLease> view_lease;
    bool read_only = false;
};

// A writable state over the disk; `nominal_size`, the disk's declared size when it has one,
// bounds every file.
[[nodiscard]] FsState fs_state_new(state::OpenDisk disk,
                                   std::optional<std::uint64_t> nominal_size = std::nullopt,
                                   WriteBounds bounds = {});
// A state that refuses every change: a view of a past state of the disk, registered as such
// while it lives, so the live disk's deferred finalisation keeps what the view may read.
[[nodiscard]] FsState fs_state_new_read_only(state::OpenDisk disk);

}  // namespace velmora::fs
