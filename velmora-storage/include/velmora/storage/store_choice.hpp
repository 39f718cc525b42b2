#pragma once
// Which record store a space's records go through. A space has a primary record store and, for
// a cloud space with a local cache, a mirror store; these functions take the two stores rather
// than the space itself, which belongs to the layer above. A null mirror means the space has
// none. The handles are shared, never copied: a MirrorStore made here is new at each call and
// works on the space's own two stores.

#include <memory>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/mirror_store.hpp>

namespace velmora::storage {

// For the space's own records (catalog, sizes record): the primary when there is no mirror,
// else a MirrorStore {primary, mirror, PrimaryFirst}.
[[nodiscard]] std::shared_ptr<BlobStore> space_meta_store(std::shared_ptr<BlobStore> primary,
                                                          std::shared_ptr<BlobStore> mirror);

// For one disk's records: the primary when primary_only (an ephemeral disk) or when there is no
// mirror, else a MirrorStore {primary, mirror, MirrorFirst, primary_first}, so cached disks
// read their records from the local copy first, except the keys primary_first holds.
[[nodiscard]] std::shared_ptr<BlobStore> space_meta_store_for(
    std::shared_ptr<BlobStore> primary, std::shared_ptr<BlobStore> mirror, bool primary_only,
    PrimaryFirstKeys primary_first = nullptr);

}  // namespace velmora::storage
