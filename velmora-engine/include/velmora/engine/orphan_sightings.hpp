#pragma once
// The wait before an unnamed fragment of a disk shared by several computers counts as an
// orphan. Another computer stores a chunk's fragments before the disk state that names them,
// so a fragment this computer's placements lack may belong to that computer's next save. The
// listings cannot tell an object's age on every back end (the account service's chunk store
// gives keys alone), so this computer notes when it first found each fragment unnamed, in a
// record of the disk's local folder, and takes for orphans only the fragments found unnamed
// for at least the grace: such a fragment was stored at least that long ago. Times are this
// computer's clock alone, so no storage's clock plays a part.
//
// The record maps each key to the time it was first found unnamed. A look keeps the time of a
// key found again, notes a new key at `now_secs` and forgets a key no longer found (it was
// named meanwhile, or deleted). The record is written whole and durably; its folder is made
// when missing. A record that cannot be read counts as empty, so its keys wait the grace again
// from now; one that cannot be written stays as it was. A time after `now_secs` (a clock set
// back) ages once the clock has passed it by the grace.
//
// Plain blocking file calls on the calling thread, made by the holder of the disk's lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::engine {

// How long a fragment of a disk other computers may save stays unnamed before it is an orphan:
// far beyond the time from a computer's upload to its store of the state that names it, which
// is seconds while the storages answer and days when that state waits on the computer for them.
inline constexpr std::uint64_t kSharedDiskOrphanGraceSecs = 30ULL * 24 * 60 * 60;

struct OrphanAging {
    std::filesystem::path record;  // the disk's record of first sightings
    std::uint64_t now_secs = 0;
    std::uint64_t grace_secs = kSharedDiskOrphanGraceSecs;
};

// Notes the candidates (unnamed fragment keys, as a scan gives them) in the record and answers
// those first found unnamed at least the grace before now, in the candidates' order.
[[nodiscard]] std::vector<std::string> aged_orphans(const OrphanAging& aging,
                                                    const std::vector<std::string>& candidates);

}  // namespace velmora::engine
