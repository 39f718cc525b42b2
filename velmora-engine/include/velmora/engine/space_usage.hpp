#pragma once
// How much room is left on the storages a space's disks use: one row per distinct back end of
// the disks neither in the disk trash nor being purged. Each back end is asked for its quota at
// most once per call; they are asked together (kQuotaAsksInFlight at a time, as tasks of the
// caller's executor), each given the time limit to answer; nothing is written.
//
// A disk's back ends are those disk_backends gives (space_backends.hpp); a disk whose back ends
// cannot be opened (no factory, a bad description) is left out without error. The only failure
// is that of loading the catalog. The space must outlive the task.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::size_t kQuotaAsksInFlight = 16;
inline constexpr std::chrono::milliseconds kQuotaTimeLimit{10'000};

struct BackendUsage {
    std::string id;
    // Free bytes: the quota's free count, else total minus used (0 when used is larger); none
    // when the back end gives neither, or its quota call failed or did not answer in time.
    std::optional<std::uint64_t> free;

    bool operator==(const BackendUsage&) const = default;
};

// Rows in the order the back ends were first met in the catalog.
[[nodiscard]] Task<std::expected<std::vector<BackendUsage>, state::CoreError>> space_usage(
    const Space& space, std::chrono::milliseconds time_limit = kQuotaTimeLimit);

}  // namespace velmora::engine
