/*
 * Adds a disk to a space in a fixed order: the catalog and the backend count are checked, the
 * entry is filled in, its backends are resolved and, when required, tried, and only then is the
 * disk handed to store_new_disk. A failure at one of these steps returns its error at once. Local
 * folders are attached last, to a disk that is already stored.
 */
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/storage_trial.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

#include "new_disk.hpp"

namespace velmora::engine {

namespace {

bool too_few_backends(std::size_t backends, std::uint8_t data, std::uint8_t parity) {
    // Zero parity skips the check, whatever the number of backends. With data 4 and parity 2, five
    // backends are too few and six pass.
    return parity != 0 && backends < std::size_t{data} + parity;
}

}  // namespace

Task<std::expected<state::OpenDisk, state::CoreError>> create_disk_entry(
    const Space& space, std::string name, std::vector<storage::BackendConfig> backends,
    std::uint8_t data, std::uint8_t parity, state::DiskMode mode, StorageTrial trial) {
    auto entries = co_await state::load_disk_catalog(space.records());
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    if (state::find_unpurged_disk_entry(*entries, name)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists));
    }
    if (too_few_backends(backends.size(), data, parity)) {
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::TooFewBackends));
    }

    state::DiskEntry entry;
    entry.id = new_disk_id();
    entry.name = std::move(name);
    entry.backends = std::move(backends);
    entry.ec = {data, parity};
    entry.mode = mode;
    auto opened = resolve_backend_specs(space, entry);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // The trial comes before the handle is made, because create_disk_handle takes the opened
    // backends over by move.
    if (trial == StorageTrial::Required) {
        const auto tried = co_await try_disk_storages(*opened, entry.id);
        if (!tried) co_return std::unexpected(tried.error());
    }

    state::OpenDisk disk =
        state::create_disk_handle(state::space_master_key(*space.master_key()), entry.id,
                                  space.disk_record_store(mode), std::move(*opened), data, parity);
    const auto stored = co_await store_new_disk(space, disk, std::move(entry));
    if (!stored) co_return std::unexpected(stored.error());
    attach_disk_local_dirs(space, disk, mode);
    co_return disk;
}

}  // namespace velmora::engine
