#pragma once
// Whether the drive is busy writing, for the mount's unmount checks, the commands and the
// diagnostics. A handle counts as writing while it is writable, not yet cleaned up, and wrote or
// changed its length less than 2 whole seconds ago.
//
// Under the FsState lock; read-only; none fails.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// How recent a write must be for its handle to count as writing, in whole seconds.
inline constexpr std::uint64_t kWritingWindowSeconds = 2;

// The writing handles; when there are none, 1 if the last change through a writable handle is
// under 2 s old, else 0. Callers read any non-zero answer as activity.
[[nodiscard]] std::uint64_t active_writer_count(const FsState& fs);

// Whether the last change through a writable handle is less than that long ago.
[[nodiscard]] bool changed_within(const FsState& fs, std::uint64_t seconds,
                                  std::uint32_t nanoseconds);

// That change's path and its age in whole seconds, when it is less than that long ago.
[[nodiscard]] std::optional<std::pair<std::string, std::uint64_t>> recent_change(
    const FsState& fs, std::uint64_t seconds, std::uint32_t nanoseconds);

// Whether a writable handle not cleaned up announced a length above 0 that its written ranges
// do not cover from byte 0: an application copying a file is not done yet.
[[nodiscard]] bool find_unflushed_writer(const FsState& fs);

// The disk's chunks that have no placement yet: data still to be uploaded.
[[nodiscard]] std::uint64_t pending_upload_count(const FsState& fs);

// Closed files whose content could not be stored and waits in memory for another try.
[[nodiscard]] std::uint64_t unstored_closed_files(const FsState& fs);

// Whole seconds from `since` to now.
[[nodiscard]] std::uint64_t whole_seconds_since(MonotonicClock::time_point since);

}  // namespace velmora::fs
