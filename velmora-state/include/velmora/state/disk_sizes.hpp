#pragma once
// The declared sizes of a space's disks: one sealed map from disk id to bytes, kept as the
// record "dimensioni" of the space's store, sealed under keyed_hash(master key,
// "velmora-disk-sizes-v1"). Written in container version 3; versions 1 to 3 are read. A space
// without the record has no declared sizes, and a disk without an entry has none.
//
// The tasks run in the caller's task. Failures: Storage for the store, Format for a refused
// header, Crypto for a wrong key or altered bytes, Serialization for undecodable contents; a
// failed save leaves the stored record as it was.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_size_map.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::string_view kSizesObject = "dimensioni";

[[nodiscard]] Task<std::expected<DiskSizeMap, CoreError>> load_disk_sizes(SpaceRecords space);

// None when the disk has no entry.
[[nodiscard]] std::optional<std::uint64_t> declared_size_in(const DiskSizeMap& sizes,
                                                            const DiskId& disk);
[[nodiscard]] Task<std::expected<std::optional<std::uint64_t>, CoreError>> disk_declared_size(
    SpaceRecords space, DiskId disk);

// Under the space's lock: loads the map, sets the disk's entry to `size` or removes it when
// there is none, and writes the whole map back with a plain put (also when nothing changed).
// Other disks' entries are left as they were. A load failure is returned and nothing written.
[[nodiscard]] Task<std::expected<void, CoreError>> save_disk_sizes(
    SpaceRecords space, DiskId disk, std::optional<std::uint64_t> size);

}  // namespace velmora::state
