#pragma once
// The repair of a placed chunk some of whose fragments its storages no longer hold, seen from a
// listing of the disk's objects (orphan_scan.hpp) rather than a read of each fragment.
//
// A fragment is present when the listing of the back end its recorded id resolves to
// (backend_router.hpp) holds its key; a fragment whose id resolves to no back end of the disk
// cannot be read, and is absent.
//
// A chunk with at least its data count of fragments present is rebuilt from those alone (each
// checked against its recorded hash as it arrives, fragment_transfer.hpp) and cut into its
// fragments again. A fragment made again is the one that was stored, so it must match the hash
// its placement records; one that does not means the rebuild is not the chunk, and it counts as
// one that cannot be rebuilt. Each absent fragment is then stored under a fresh key
// "disks/{id}/obj/{random hex}", one after another, on the back end its recorded id resolves
// to, or, when none does, on the disk's back end at its index modulo their number. The present
// fragments keep their places.
//
// Runs in the caller's task, which holds the disk's lock throughout.

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// Which fragments a listing holds; each recorded back-end id is resolved once.
class FragmentPresence {
  public:
    FragmentPresence(const state::OpenDisk& disk, const DiskObjects& objects)
        : disk_(disk), objects_(objects) {}

    // For each fragment of the entry, in its order, whether the listing holds it.
    [[nodiscard]] std::vector<bool> of(const storage::PlacementEntry& entry);

  private:
    const state::OpenDisk& disk_;
    const DiskObjects& objects_;
    std::unordered_map<std::string, std::optional<std::size_t>> positions_;  // by recorded id
};

// The entry with its absent fragments stored again, or none when the present ones cannot
// rebuild the chunk (fewer than its data count, unreadable or damaged). Fails with Storage and
// the error of a store that failed; fragments stored before it stay, referenced by nothing.
[[nodiscard]] Task<std::expected<std::optional<storage::PlacementEntry>, state::CoreError>>
restore_absent_fragments(const state::OpenDisk& disk, const storage::PlacementEntry& entry,
                         const std::vector<bool>& present);

}  // namespace velmora::engine
