/*
 * Finds the fragment objects that a disk's back ends hold but its placement does not name.
 * list_disk_objects gathers the keys under the disk's prefix, and orphans_among compares them with
 * the keys the placement refers to. scan_orphans runs one after the other; nothing is deleted
 * here.
 */
#include <iterator>
#include <set>
#include <unordered_set>
#include <velmora/engine/content_stream.hpp>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/engine/orphan_scan.hpp>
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

Task<std::expected<DiskObjects, state::CoreError>> list_disk_objects(const state::OpenDisk& disk) {
    // An object may already be stored while its placement is still unrecorded, and would then pass
    // for an orphan, so the listing is refused during uploads and open writes.
    if (!disk.uploads_in_flight.empty() || content_writes_open(disk)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::CopyInProgress));
    }
    const std::string disk_prefix = "disks/" + state::disk_id_text(disk.disk_id) + "/";
    DiskObjects objects;
    // The listings follow the order of disk.backends, because FragmentPresence looks them up by
    // that position. One failed listing fails the whole call, so a partial result is not mistaken
    // for missing objects.
    for (const auto& backend : disk.backends) {
        auto listed = co_await backend->list(disk_prefix);
        if (!listed) co_return std::unexpected(state::CoreError::from_storage(listed.error()));
        objects.by_backend.emplace_back(std::make_move_iterator(listed->begin()),
                                        std::make_move_iterator(listed->end()));
    }
    co_return objects;
}

std::vector<std::string> orphans_among(const state::OpenDisk& disk, const DiskObjects& objects) {
    const std::string fragment_prefix = "disks/" + state::disk_id_text(disk.disk_id) + "/obj/";
    const std::unordered_set<std::string> referenced = referenced_keys(disk);
    std::set<std::string> orphans;  // std::string orders by unsigned bytes
    // The same key found on several back ends is returned once, and the result comes out sorted.
    for (const std::unordered_set<std::string>& keys : objects.by_backend) {
        for (const std::string& key : keys) {
            if (!key.starts_with(fragment_prefix) || referenced.contains(key)) continue;
            if (storage::is_fragment_object_key(key)) {
                orphans.insert(key);
            } else {
                // A key under the fragment prefix that does not have the form of a fragment key is
                // reported and left out of the result.
                report_refused_deletion(key);
            }
        }
    }
    return {orphans.begin(), orphans.end()};
}

Task<std::expected<std::vector<std::string>, state::CoreError>> scan_orphans(
    const state::OpenDisk& disk) {
    const auto listed = co_await list_disk_objects(disk);
    if (!listed) co_return std::unexpected(listed.error());
    co_return orphans_among(disk, *listed);
}

}  // namespace velmora::engine
