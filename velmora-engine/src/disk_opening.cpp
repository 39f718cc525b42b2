/*
 * Opens a disk of a space by name, or creates one when the name is free. Both opening functions
 * load the catalog, pick the active entry and pass it to load_disk_and_realign, which settles back
 * ends and shard counts, loads the stored records and then adds local directories and locally kept
 * state. A new disk takes a shorter way: its handle is built in memory and returned only once
 * store_new_disk has succeeded. A failed step that reports an error ends the opening with it, so
 * the caller gets no partly loaded disk.
 */
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/local_state_save.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/state/pending_uploads.hpp>

#include "new_disk.hpp"
#include "release_record_store.hpp"

namespace velmora::engine {

Task<std::expected<state::OpenDisk, state::CoreError>> create_default_disk(const Space& space,
                                                                           std::string name) {
    state::DiskEntry entry;
    entry.id = new_disk_id();
    entry.name = std::move(name);
    entry.ec = {space.default_data(), space.default_parity()};
    state::OpenDisk disk =
        create_disk_handle_default_ec(state::space_master_key(*space.master_key()), entry.id,
                                      space.record_store(), space.default_backend());
    // The handle was built with the fixed counts 4 and 2, so the space's own defaults have to
    // replace them before the disk is stored; otherwise the handle and entry.ec could disagree.
    disk.data_count = space.default_data();
    disk.parity_count = space.default_parity();
    const auto stored = co_await store_new_disk(space, disk, std::move(entry));
    if (!stored) co_return std::unexpected(stored.error());
    co_return disk;
}

Task<std::expected<state::OpenDisk, state::CoreError>> open_existing_disk(const Space& space,
                                                                          std::string name,
                                                                          Realignment realignment) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    const state::DiskEntry* active = state::find_active_disk_entry(*entries, name);
    // An unknown name is an error here, while open_disk would go on to create the disk.
    if (!active) co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
    co_return co_await load_disk_and_realign(space, *active, realignment);
}

Task<std::expected<state::OpenDisk, state::CoreError>> open_disk(const Space& space,
                                                                 std::string name) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    if (const state::DiskEntry* active = state::find_active_disk_entry(*entries, name)) {
        co_return co_await load_disk_and_realign(space, *active);
    }
    // Reached only when no active entry has the name. An entry not yet purged still holds it, so
    // the answer is DiskExists and not a second disk under the same name.
    if (state::find_unpurged_disk_entry(*entries, name)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists));
    }
    co_return co_await create_default_disk(space, std::move(name));
}

// An entry that lists no back ends and has no spostamento follows the space's present defaults,
// whatever its own ec says. With defaults of 6 and 3, such an entry with ec {4, 2} loads as 6 and
// 3; once it lists a back end, it loads as 4 and 2.
std::pair<std::uint8_t, std::uint8_t> entry_redundancy(const Space& space,
                                                       const state::DiskEntry& entry) {
    const bool on_default_backend = entry.backends.empty() && !entry.spostamento;
    return on_default_backend ? std::pair(space.default_data(), space.default_parity()) : entry.ec;
}

Task<std::expected<state::OpenDisk, state::CoreError>> load_disk_and_realign(
    const Space& space, state::DiskEntry entry, Realignment realignment) {
    auto backends = disk_backends_with_move_target(space, entry);
    if (!backends) co_return std::unexpected(std::move(backends.error()));
    const auto [data, parity] = entry_redundancy(space, entry);
    auto loaded = co_await load_disk_from_store(
        state::space_master_key(*space.master_key()), entry.id, space.disk_record_store(entry.mode),
        std::move(backends->backends), data, parity, realignment);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    state::OpenDisk disk = std::move(*loaded);
    if (entry.spostamento) {
        // The move target has its own pair of counts, taken from spostamento and not from
        // entry_redundancy, which served for loading the records.
        set_backend_list(disk, storage::UploadTarget{.backends = std::move(backends->move_target),
                                                     .data = entry.spostamento->ec.first,
                                                     .parity = entry.spostamento->ec.second});
    }
    attach_disk_local_dirs(space, disk, entry.mode);
    disk.kept_figures = space.kept_figures();
    // load_disk_state is given only the disk, so whatever it needs from the space must be on the
    // handle by now; that is why the local directories and kept_figures are set first.
    const auto overlaid = load_disk_state(disk);
    if (!overlaid) co_return std::unexpected(overlaid.error());
    co_await drop_recorded_releases(disk);
    if (realignment == Realignment::Stored) state::reconcile_staging(disk);
    co_return disk;
}

// Builds a handle with a single back end and the fixed counts 4 and 2. A caller with other counts
// must overwrite data_count and parity_count afterwards, as create_default_disk does.
state::OpenDisk create_disk_handle_default_ec(crypto::LockedKey master_key, const DiskId& disk_id,
                                              std::shared_ptr<storage::BlobStore> record_store,
                                              std::shared_ptr<storage::StorageBackend> backend) {
    return state::create_disk_handle(std::move(master_key), disk_id, std::move(record_store),
                                     {std::move(backend)}, 4, 2);
}

}  // namespace velmora::engine
