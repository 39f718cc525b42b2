/*
 * Compares the object keys a disk's placement names with the fragment keys listed on a set of back
 * ends and returns those that are absent. Both public checks load the entry by name, open the disk
 * and pass it to list_move_objects. They differ only in the back ends they pass: the source check
 * uses the disk's own, the destination check those destination_of picks.
 */
#include <algorithm>
#include <set>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/backend_objects.hpp>
#include <velmora/transfer/move_completion.hpp>

#include "move_entry.hpp"

namespace velmora::transfer {

namespace {

using state::CoreError;

// The set drops a key named twice and keeps the keys sorted, which set_difference below requires.
std::set<std::string> placement_keys(const state::OpenDisk& disk) {
    std::set<std::string> keys;
    for (const auto& [id, entry] : disk.placement) {
        for (const storage::FragmentLoc& fragment : entry.fragments)
            keys.insert(fragment.object_key);
    }
    return keys;
}


}  // namespace

Task<std::expected<MissingObjects, CoreError>> list_move_objects(
    const state::OpenDisk& disk, const state::BackendList& backends) {
    const std::set<std::string> wanted = placement_keys(disk);
    // With no fragment placed there is nothing to miss, so the storages are not listed.
    if (wanted.empty()) co_return MissingObjects{};
    auto listed = co_await state::list_backend_objects(backends, fragment_prefix(disk.disk_id));
    if (!listed) co_return std::unexpected(CoreError::from_storage(std::move(listed.error())));
    const std::set<std::string> present(listed->begin(), listed->end());
    MissingObjects missing;
    // With a, b and c wanted and a, c and d present, only b is reported; d, which no placement
    // names, is ignored.
    std::ranges::set_difference(wanted, present, std::back_inserter(missing));
    co_return missing;
}

Task<std::expected<MissingObjects, CoreError>> check_move_source(const engine::Space& space,
                                                                 std::string name) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    const auto disk = co_await engine::load_disk_and_realign(space, *entry);
    if (!disk) co_return std::unexpected(disk.error());
    co_return co_await list_move_objects(*disk, disk->backends);
}

Task<std::expected<MissingObjects, CoreError>> check_move_destination(const engine::Space& space,
                                                                      std::string name) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    const auto disk = co_await engine::load_disk_and_realign(space, *entry);
    if (!disk) co_return std::unexpected(disk.error());
    co_return co_await list_move_objects(*disk, destination_of(*disk));
}

}  // namespace velmora::transfer
