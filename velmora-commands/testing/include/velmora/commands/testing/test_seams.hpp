#pragma once
// The commands' test seams: what a test makes the library do at chosen points. Each is set
// while nothing that reads it runs, and put back (empty, none) by the test that set it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::commands {

// While a text is set, every private runtime of the jobs fails to build with it; while a fault
// is set, building one throws it instead, so the job ends by an exception.
void fail_private_runtimes_for_testing(std::optional<std::string> text);
void throw_from_private_runtimes_for_testing(std::optional<std::string> fault);

// While a time is set, the snapshot commands note it for the snapshots they take.
void fix_snapshot_clock_for_testing(std::optional<std::uint64_t> time);

// While a time is set, the storages-usage answer is aged by it.
void fix_usage_clock_for_testing(std::optional<std::chrono::steady_clock::time_point> time);

// `in_shutdown` runs inside an unmount's shutdown job on the pool (it may throw, or wait);
// `before_publication` on the command's task once the disk is shut down, before the
// publication looks at the table.
struct UnmountSeams {
    std::function<void()> in_shutdown;
    std::function<void()> before_publication;
};
void set_unmount_seams(UnmountSeams seams);

// Runs on the mounting task between the disk's opening and its drive start, with the disk's
// lock and its operation held.
void set_mount_start_hook(std::function<void()> hook);

}  // namespace velmora::commands
