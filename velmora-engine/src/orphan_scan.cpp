#include <set>
#include <unordered_set>
#include <velmora/engine/content_stream.hpp>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/state/backend_objects.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

std::unordered_set<std::string> referenced_keys(const state::OpenDisk& disk) {
    std::unordered_set<std::string> keys;
    for (const auto& [id, entry] : disk.placement) {
        for (const storage::FragmentLoc& fragment : entry.fragments) {
            keys.insert(fragment.object_key);
        }
    }
    return keys;
}

}  // namespace

Task<std::expected<std::vector<std::string>, state::CoreError>> scan_orphans(
    const state::OpenDisk& disk) {
    if (!disk.uploads_in_flight.empty() || content_writes_open(disk)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::CopyInProgress));
    }
    const std::string disk_prefix = "disks/" + state::disk_id_text(disk.disk_id) + "/";
    const std::string fragment_prefix = disk_prefix + "obj/";
    const auto listed = co_await state::list_backend_objects(disk.backends, disk_prefix);
    if (!listed) co_return std::unexpected(state::CoreError::from_storage(listed.error()));

    const std::unordered_set<std::string> referenced = referenced_keys(disk);
    std::set<std::string> orphans;  // std::string orders by unsigned bytes
    for (const std::string& key : *listed) {
        if (!key.starts_with(fragment_prefix) || referenced.contains(key)) continue;
        if (storage::is_fragment_object_key(key)) {
            orphans.insert(key);
        } else {
            report_refused_deletion(key);
        }
    }
    co_return std::vector<std::string>(orphans.begin(), orphans.end());
}

}  // namespace velmora::engine
