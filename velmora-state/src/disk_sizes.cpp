/*
 * Keeps the declared sizes of a space's disks in one sealed record under the master key. Reading
 * opens the record and decodes the map; saving loads the whole map, changes one disk's entry and
 * seals it all again. A disk without an entry has no declared size, which differs from a size of
 * 0.
 */
#include <utility>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/disk_sizes.hpp>

#include "sealed_space_record.hpp"

namespace velmora::state {

Task<std::expected<DiskSizeMap, CoreError>> load_disk_sizes(SpaceRecords space) {
    auto opened = co_await read_sealed_record(*space.store, kSizesObject, space.master_key->view(),
                                              crypto::labels::kDiskSizes);
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    // No record is stored: the space simply has no sizes, which is not an error.
    if (!opened->has_value()) {
        co_return DiskSizeMap{};
    }
    auto sizes = read_size_map((*opened)->plaintext);
    if (!sizes) {
        co_return std::unexpected(CoreError::from_encoding(sizes.error()));
    }
    co_return std::move(*sizes);
}

std::optional<std::uint64_t> declared_size_in(const DiskSizeMap& sizes, const DiskId& disk) {
    const auto found = sizes.find(disk);
    if (found == sizes.end()) return std::nullopt;
    return found->second;
}

Task<std::expected<std::optional<std::uint64_t>, CoreError>> disk_declared_size(SpaceRecords space,
                                                                                DiskId disk) {
    const auto sizes = co_await load_disk_sizes(std::move(space));
    if (!sizes) co_return std::unexpected(sizes.error());
    co_return declared_size_in(*sizes, disk);
}

Task<std::expected<void, CoreError>> save_disk_sizes(SpaceRecords space, DiskId disk,
                                                     std::optional<std::uint64_t> size) {
    // Taken before the load and held until the write has finished: two saves that loaded the same
    // map would otherwise each write it back, and the later would undo the earlier one's change.
    const CatalogLock::Guard guard = co_await space.lock.acquire();
    auto sizes = co_await load_disk_sizes(space);
    if (!sizes) {
        co_return std::unexpected(std::move(sizes.error()));
    }
    if (size) {
        (*sizes)[disk] = *size;
    } else {
        // Erasing a disk that has no entry changes nothing, and the map is written all the same.
        sizes->erase(disk);
    }
    const std::vector<std::uint8_t> plaintext = encode_disk_id_map(*sizes);
    co_return co_await write_sealed_record(*space.store, kSizesObject, space.master_key->view(),
                                           crypto::labels::kDiskSizes,
                                           crypto::kCurrentContainerVersion, plaintext);
}

}  // namespace velmora::state
