#pragma once
// The sealed catalog of a space: the list of its disks, kept as the record "catalog" of the
// space's store, sealed under keyed_hash(master key, "velmora-disk-catalog-v1") in the
// container version the space's catalog was found in (format 3, or 1 and 2 with the older
// nine-field entries). A space without a catalog has an empty list.
//
// Loading records the container version in the space, so the catalog is written back in the
// format it was found in; a format 1 or 2 plaintext that holds current entries moves the space
// to format 3. A catalog of an older format cannot record a pending move.
//
// Changes go through update_disk_catalog only: it loads, changes and writes back the whole list
// under the space's lock, so concurrent changes never lose each other. The tasks run in the
// caller's task. Failures: Storage for the store, Format for a refused header, Crypto for a
// wrong key or altered bytes, Serialization for undecodable contents; a failed load or update
// leaves the stored record as it was.

#include <expected>
#include <functional>
#include <string_view>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::string_view kCatalogObject = "catalog";

// Every entry in stored order, in the disk trash and being purged included.
[[nodiscard]] Task<std::expected<std::vector<DiskEntry>, CoreError>> load_disk_catalog(
    SpaceRecords space);

// The entries neither in the disk trash nor being purged, in stored order.
[[nodiscard]] Task<std::expected<std::vector<DiskEntry>, CoreError>> load_active_disk_entries(
    SpaceRecords space);

// The entries being purged, in the disk trash or not, in stored order.
[[nodiscard]] Task<std::expected<std::vector<DiskEntry>, CoreError>> load_reclaiming_disk_entries(
    SpaceRecords space);

// Changes the freshly loaded list in place; an error cancels the update.
using CatalogChange = std::function<std::expected<void, CoreError>(std::vector<DiskEntry>&)>;

// Under the space's lock: loads the catalog, applies the change and writes the whole list back
// with a plain put. Equal lists give byte-identical records. Result: the list as written. The
// change's error, or a load failure, is returned and nothing is written; so is the
// Serialization error "il catalogo di questo spazio è in un formato precedente: convertilo
// prima di spostare un disco" when the space keeps format 1 or 2 and an entry has a pending
// move.
[[nodiscard]] Task<std::expected<std::vector<DiskEntry>, CoreError>> update_disk_catalog(
    SpaceRecords space, CatalogChange change);

}  // namespace velmora::state
