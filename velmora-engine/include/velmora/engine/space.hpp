#pragma once
// Space: one storage space, the disks of one sealed catalog with everything needed to open
// them: the master key every key of the space derives from, the primary record store (and,
// for a cloud space with a local cache, a mirror store), the back end of the disks that name
// none, the back-end factory for the others, the roots of the disks' local folders, the
// redundancy of the disks it creates on its default back end and whether it was opened
// without a connection.
//
// new_space gives a space with no mirror, factory or local roots, a 5 GiB chunk-cache budget,
// 4 data + 2 parity fragments and online; the set_space_* functions change that while the
// space is built. Once built it is shared as std::shared_ptr<const Space>: nothing changes any
// more but the catalog's container version, an atomic that the catalog load records, and the
// catalog lock (space_records.hpp). Any thread may read a shared space.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/backend_factory.hpp>
#include <velmora/state/catalog_lock.hpp>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/kept_disk_figures.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::engine {

inline constexpr std::uint64_t kChunkCacheBudget = 5ULL << 30;

class Space {
  public:
    Space(std::shared_ptr<const crypto::LockedKey> master_key,
          std::shared_ptr<storage::BlobStore> record_store,
          std::shared_ptr<storage::StorageBackend> default_backend);
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;

    [[nodiscard]] const std::shared_ptr<const crypto::LockedKey>& master_key() const {
        return master_key_;
    }
    [[nodiscard]] const std::shared_ptr<storage::BlobStore>& record_store() const {
        return record_store_;
    }
    // Null when the space has none.
    [[nodiscard]] const std::shared_ptr<storage::BlobStore>& mirror_store() const {
        return mirror_store_;
    }
    [[nodiscard]] const std::shared_ptr<storage::StorageBackend>& default_backend() const {
        return default_backend_;
    }
    // Empty when the space has none.
    [[nodiscard]] const state::BackendFactory& backend_factory() const { return backend_factory_; }
    // Roots of the per-disk folders, each disk's named by its id text.
    [[nodiscard]] const std::optional<std::filesystem::path>& chunk_cache_dir() const {
        return chunk_cache_dir_;
    }
    [[nodiscard]] const std::optional<std::filesystem::path>& pending_dir() const {
        return pending_dir_;
    }
    // Root of the spare chunk caches of a space without a chunk-cache root: chunks whose upload
    // failed wait there for the next one, and nothing else is kept.
    [[nodiscard]] const std::optional<std::filesystem::path>& staging_dir() const {
        return staging_dir_;
    }
    [[nodiscard]] std::uint64_t chunk_cache_budget() const { return chunk_cache_budget_; }
    [[nodiscard]] std::uint8_t default_data() const { return default_data_; }
    [[nodiscard]] std::uint8_t default_parity() const { return default_parity_; }
    [[nodiscard]] bool offline() const { return offline_; }

    // The view the catalog and sizes records take; valid while the space lives.
    [[nodiscard]] state::SpaceRecords records() const;
    // The store of one disk's records: the primary alone for an ephemeral disk or without a
    // mirror, else the mirror read first (storage/store_choice.hpp).
    [[nodiscard]] std::shared_ptr<storage::BlobStore> disk_record_store(state::DiskMode mode) const;
    // The figures of its disks kept in this run (state/kept_disk_figures.hpp).
    [[nodiscard]] const std::shared_ptr<state::KeptDiskFigures>& kept_figures() const {
        return kept_figures_;
    }

  private:
    friend void set_space_mirror_store(Space& space, std::shared_ptr<storage::BlobStore> store);
    friend void set_space_pending_dir(Space& space, std::filesystem::path dir);
    friend void set_space_staging_dir(Space& space, std::filesystem::path dir);
    friend void set_space_backend_factory(Space& space, state::BackendFactory factory);
    friend void set_space_chunk_cache(Space& space, std::filesystem::path dir,
                                      std::uint64_t budget);
    friend void set_space_default_redundancy(Space& space, std::uint8_t data, std::uint8_t parity);
    friend void set_space_offline(Space& space, bool offline);

    std::shared_ptr<const crypto::LockedKey> master_key_;
    std::shared_ptr<storage::BlobStore> record_store_;
    std::shared_ptr<storage::BlobStore> mirror_store_;
    std::shared_ptr<storage::StorageBackend> default_backend_;
    state::BackendFactory backend_factory_;
    std::optional<std::filesystem::path> chunk_cache_dir_;
    std::optional<std::filesystem::path> pending_dir_;
    std::optional<std::filesystem::path> staging_dir_;
    std::uint64_t chunk_cache_budget_ = kChunkCacheBudget;
    std::uint8_t default_data_ = 4;
    std::uint8_t default_parity_ = 2;
    bool offline_ = false;
    std::shared_ptr<state::KeptDiskFigures> kept_figures_ =
        std::make_shared<state::KeptDiskFigures>();
    mutable std::atomic<std::uint16_t> catalog_version_{0};
    mutable state::CatalogLock catalog_lock_;
};

[[nodiscard]] std::shared_ptr<Space> new_space(
    std::shared_ptr<const crypto::LockedKey> master_key,
    std::shared_ptr<storage::BlobStore> record_store,
    std::shared_ptr<storage::StorageBackend> default_backend);

// Each replaces what was set before; called only while the space is built.
void set_space_mirror_store(Space& space, std::shared_ptr<storage::BlobStore> store);
void set_space_pending_dir(Space& space, std::filesystem::path dir);
void set_space_staging_dir(Space& space, std::filesystem::path dir);
void set_space_backend_factory(Space& space, state::BackendFactory factory);
void set_space_chunk_cache(Space& space, std::filesystem::path dir, std::uint64_t budget);
void set_space_default_redundancy(Space& space, std::uint8_t data, std::uint8_t parity);
void set_space_offline(Space& space, bool offline);

}  // namespace velmora::engine
