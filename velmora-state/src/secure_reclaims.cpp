/*
 * Keeps the set of disks marked for secure reclaim as one sealed record of the space. Loading
 * takes no lock, so save_secure_reclaim can call it while holding the catalog lock for its read,
 * change and write.
 */
#include <utility>
#include <vector>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/secure_reclaims.hpp>
#include <velmora/types/codec.hpp>

#include "sealed_space_record.hpp"

namespace velmora::state {

Task<std::expected<std::set<DiskId>, CoreError>> load_secure_reclaims(SpaceRecords space) {
    auto opened =
        co_await read_sealed_record(*space.store, kSecureReclaimsObject, space.master_key->view(),
                                    crypto::labels::kSecureReclaims);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // No record yet means that no disk is marked.
    if (!opened->has_value()) co_return std::set<DiskId>{};
    auto ids = decode_record<std::vector<DiskId>>((*opened)->plaintext);
    if (!ids) co_return std::unexpected(CoreError::from_encoding(ids.error()));
    co_return std::set<DiskId>(ids->begin(), ids->end());
}

Task<std::expected<void, CoreError>> save_secure_reclaim(SpaceRecords space, DiskId disk,
                                                         bool secure) {
    // Held until the write has finished. Without it two saves could load the same set, and the
    // later write would undo the earlier change.
    const CatalogLock::Guard guard = co_await space.lock.acquire();
    auto ids = co_await load_secure_reclaims(space);
    // Stopping here keeps a record that could not be read from being overwritten with a set
    // holding just this disk.
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    // Marking a marked disk or unmarking an unmarked one changes nothing and skips the write.
    const bool changed = secure ? ids->insert(disk).second : ids->erase(disk) > 0;
    if (!changed) co_return std::expected<void, CoreError>{};
    const std::vector<std::uint8_t> plaintext =
        encode_record(std::vector<DiskId>(ids->begin(), ids->end()));
    co_return co_await write_sealed_record(
        *space.store, kSecureReclaimsObject, space.master_key->view(),
        crypto::labels::kSecureReclaims, crypto::kCurrentContainerVersion, plaintext);
}

}  // namespace velmora::state
