#pragma once
// The entries of a data folder that belong to its local data space: the account record and its
// copy, the catalog, the note of the disks whose creation or import has not ended, the declared
// sizes, the disks' folder and the folder of the chunks its disks keep while the storages refuse
// them. A move of the data space carries exactly these, in this order; anything else in the
// folder is not the space's.

#include <array>
#include <string_view>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/unfinished_disks.hpp>

namespace velmora::state {

inline constexpr std::string_view kDisksFolder = "disks";
inline constexpr std::string_view kStagedChunksFolder = "staged";

inline constexpr std::array<std::string_view, 7> kLocalSpaceEntries = {
    kAccountObject, kAccountBackupObject, kCatalogObject,     kUnfinishedDisksObject,
    kSizesObject,   kDisksFolder,         kStagedChunksFolder};

}  // namespace velmora::state
