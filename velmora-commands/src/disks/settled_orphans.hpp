#pragma once
// The orphans the verification reports and the orphan removal deletes, among a scan's unnamed
// fragments. The local space's disks are saved by this computer alone, so every unnamed
// fragment is an orphan at once. The cloud space's disks are saved by every computer of the
// account, and another one stores fragments before the state that names them: there only the
// fragments found unnamed for the grace count (engine/orphan_sightings.hpp), none in a space
// without the pending folder the sightings are noted in.
//
// Runs on the caller's task, which holds the disk's lock; blocking file calls, never a failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::commands {

[[nodiscard]] std::vector<std::string> settled_orphans(std::string_view space_text,
                                                       const engine::Space& space,
                                                       const DiskId& disk_id,
                                                       std::vector<std::string> unnamed,
                                                       std::uint64_t now_secs);

}  // namespace velmora::commands
