#pragma once
// Destroying the disks that have stayed in the disk trash for the whole retention: for each,
// first its entry marked as being purged ("reclaiming" set to `now`), then its records (its
// key material among them, so its data can no longer be read), then its fragments on every
// back end that may hold them (a pending move's destination too), then its catalog entry and
// its local folders.
//
// Disks are chosen by id on one catalog load and handled one after the other, each only if a
// fresh catalog still shows it in the trash for the whole retention; the catalog is changed
// only through update_disk_catalog, which checks that again under the lock. A disk stops at
// its first failure and stays as far as it got: in the trash while the mark could not be
// written, being purged once it is, until its records and every back end's fragments are
// removed and the entry is gone (app::resume_reclaims takes up a disk left being purged). Runs
// in the calling task; the space must outlive it.

#include <cstdint>
#include <expected>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::uint64_t kDiskTrashRetentionSecs = 30ULL * 24 * 60 * 60;

// `now` in Unix seconds; a disk qualifies when deleted_at + retention (saturating) <= now.
// Answers how many disks were removed to the end; fails only when the first catalog load does.
[[nodiscard]] Task<std::expected<std::uint64_t, state::CoreError>> purge_expired_disks(
    const Space& space, std::uint64_t now, std::uint64_t retention);

}  // namespace velmora::engine
