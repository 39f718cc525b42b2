#pragma once
// SpaceRecords: what the catalog and sizes records take of a storage space. The space owns the
// version and the lock and hands out this view; it must outlive every task that uses the view.
// The master key and the store are shared handles, kept alive by the view itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/catalog_lock.hpp>
#include <velmora/storage/blob_store.hpp>

namespace velmora::state {

struct SpaceRecords {
    // The catalog and sizes keys derive from it.
    std::shared_ptr<const crypto::LockedKey> master_key;
    // The store the space's own records go through (space_meta_store of its primary and mirror).
    std::shared_ptr<storage::BlobStore> store;
    // The container version the catalog was last found in; 0 until a catalog is read, which
    // stands for the current format. Read and written with relaxed order.
    std::atomic<std::uint16_t>& catalog_version;
    CatalogLock& lock;
};

}  // namespace velmora::state
