#pragma once
// What the mounted disks are doing now, for the quit and close guards, the lock countdown and the
// session lock: the copies in progress over every mounted disk, the files being written now
// (paths inside their disks, each disk's sorted by path), the files held open for writing,
// named by their last path component, sorted by name, one record per name, and the disks whose
// storage refuses their uploads.
//
// Each walk holds the mounts table while it asks one disk at a time, under that disk's fs lock;
// any thread may call them.

#include <cstdint>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/fs/writer_reports.hpp>

namespace velmora::app {

[[nodiscard]] std::uint64_t count_copies_in_progress(AppState& state);

[[nodiscard]] std::vector<std::string> files_being_written(AppState& state);

[[nodiscard]] std::vector<fs::OpenForWriting> open_files_for_write(AppState& state);

// The mounted disks (closing ones too) whose storage refuses their uploads, by name.
[[nodiscard]] std::vector<UnstoredDisk> disks_refusing_uploads(AppState& state);

// The page's form of the open files: paths to file names, sorted, the first of equal names kept.
[[nodiscard]] std::vector<fs::OpenForWriting> files_by_name(std::vector<fs::OpenForWriting> files);

}  // namespace velmora::app
