/*
 * Narrows a scan's unnamed fragments to those that may be treated as orphans now, by the rule of
 * the chosen space.
 */
#include "settled_orphans.hpp"

#include <velmora/app/space_choice.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/orphan_sightings.hpp>

namespace velmora::commands {

std::vector<std::string> settled_orphans(std::string_view space_text, const engine::Space& space,
                                         const DiskId& disk_id, std::vector<std::string> unnamed,
                                         std::uint64_t now_secs) {
    // The text is brought to its canonical form first, so that another spelling of the cloud space
    // does not fall under the local rule, which has no waiting time.
    if (app::canonical_space(space_text) != app::kCloudSpace) return unnamed;
    const auto record = engine::orphan_sightings_record(space, disk_id);
    if (!record) return {};
    return engine::aged_orphans({.record = *record, .now_secs = now_secs}, unnamed);
}

}  // namespace velmora::commands
