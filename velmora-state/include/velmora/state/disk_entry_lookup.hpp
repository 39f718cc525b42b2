#pragma once
// Which catalog entry a change of a named disk applies to. Names are compared byte for byte;
// the first matching entry in list order is taken. Each finder returns a pointer into
// `entries`, valid while the list is unchanged, or null when no entry qualifies.

#include <span>
#include <string_view>
#include <velmora/state/disk_entry.hpp>

namespace velmora::state {

// Neither in the disk trash nor being purged: the entry that is moved into the trash, and
// whose move is started or concluded.
[[nodiscard]] DiskEntry* find_active_disk_entry(std::span<DiskEntry> entries,
                                                std::string_view name);

// In the disk trash and not being purged: the entry brought back from the trash. An entry
// whose purge has started is never brought back, as its stored objects are being removed.
[[nodiscard]] DiskEntry* find_trashed_disk_entry(std::span<DiskEntry> entries,
                                                 std::string_view name);

// Not being purged, in the trash or not: the entry a purge starts on, and the one that makes
// a new disk of the same name a duplicate.
[[nodiscard]] DiskEntry* find_unpurged_disk_entry(std::span<DiskEntry> entries,
                                                  std::string_view name);

}  // namespace velmora::state
