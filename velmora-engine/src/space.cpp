/*
 * Holds what the disks of a space share: the master key, the record stores, the default back end
 * and the settings for opening disks. A space starts with the three parts given to `new_space`,
 * and the setters fill in the rest afterwards. They are plain assignments without a lock, so none
 * may overlap with another thread's use of the same space.
 */
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/store_choice.hpp>

namespace velmora::engine {

Space::Space(std::shared_ptr<const crypto::LockedKey> master_key,
             std::shared_ptr<storage::BlobStore> record_store,
             std::shared_ptr<storage::StorageBackend> default_backend)
    : master_key_(std::move(master_key)),
      record_store_(std::move(record_store)),
      default_backend_(std::move(default_backend)) {}

// The store is put together anew on each call from the members as they stand, so a mirror set
// later counts from the next call. Version and lock come from the space itself, so catalog work
// started from different calls is given the same two members.
state::SpaceRecords Space::records() const {
    return state::SpaceRecords{.master_key = master_key_,
                               .store = storage::space_meta_store(record_store_, mirror_store_),
                               .catalog_version = catalog_version_,
                               .lock = catalog_lock_};
}

std::shared_ptr<storage::BlobStore> Space::disk_record_store(state::DiskMode mode) const {
    return storage::space_meta_store_for(record_store_, mirror_store_,
                                         mode == state::DiskMode::Ephemeral,
                                         state::is_disk_state_or_journal_key);
}

std::shared_ptr<Space> new_space(std::shared_ptr<const crypto::LockedKey> master_key,
                                 std::shared_ptr<storage::BlobStore> record_store,
                                 std::shared_ptr<storage::StorageBackend> default_backend) {
    return std::make_shared<Space>(std::move(master_key), std::move(record_store),
                                   std::move(default_backend));
}

void set_space_mirror_store(Space& space, std::shared_ptr<storage::BlobStore> store) {
    space.mirror_store_ = std::move(store);
}

void set_space_pending_dir(Space& space, std::filesystem::path dir) {
    space.pending_dir_ = std::move(dir);
}

void set_space_staging_dir(Space& space, std::filesystem::path dir) {
    space.staging_dir_ = std::move(dir);
}

// Back ends are opened through whatever factory is set at that moment; without one, resolving any
// back-end description fails with `BackendFactoryMissing`.
void set_space_backend_factory(Space& space, state::BackendFactory factory) {
    space.backend_factory_ = std::move(factory);
}

void set_space_chunk_cache(Space& space, std::filesystem::path dir, std::uint64_t budget) {
    space.chunk_cache_dir_ = std::move(dir);
    space.chunk_cache_budget_ = budget;
}

void set_space_default_redundancy(Space& space, std::uint8_t data, std::uint8_t parity) {
    space.default_data_ = data;
    space.default_parity_ = parity;
}

void set_space_offline(Space& space, bool offline) {
    space.offline_ = offline;
}

}  // namespace velmora::engine
