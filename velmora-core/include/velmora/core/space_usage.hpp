#pragma once
// How much room is left on the storages a space's disks use: one row per distinct back end of
// the disks neither in the disk trash nor being purged. Each back end is asked for its quota at
// most once per call, one after another, in the caller's task; nothing is written.
//
// The space's back ends come from `SpaceBackends`: a disk that lists none uses the default back
// end; the others are opened through the opener. A disk whose back ends cannot be opened (no
// opener, a bad description) is left out without error. The only failure is that of loading
// the catalog.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velmora/core/core_error.hpp>
#include <velmora/core/space_records.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/task.hpp>

namespace velmora::core {

// The space's back-end factory: a live back end for a stored description.
using BackendFactory = std::function<storage::Result<std::shared_ptr<storage::StorageBackend>>(
    const storage::BackendConfig&)>;

struct SpaceBackends {
    std::shared_ptr<storage::StorageBackend> default_backend;
    BackendFactory opener;  // empty when the space has no factory
};

struct BackendUsage {
    std::string id;
    // Free bytes: the quota's free count, else total minus used (0 when used is larger); none
    // when the back end gives neither or its quota call failed.
    std::optional<std::uint64_t> free;

    bool operator==(const BackendUsage&) const = default;
};

// Rows in the order the back ends were first met in the catalog.
[[nodiscard]] Task<std::expected<std::vector<BackendUsage>, CoreError>> space_usage(
    SpaceRecords space, SpaceBackends backends);

}  // namespace velmora::core
