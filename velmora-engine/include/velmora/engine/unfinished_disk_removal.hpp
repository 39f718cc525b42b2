#pragma once
// Removing what a disk creation or import cut short left behind (state/unfinished_disks.hpp).
// A noted disk whose id the catalog holds was finished: only its import's markers (those that
// hold its token) and its note go. The catalog is read from the space's own record store, never
// from its mirror's copy, which may lack an entry the store took: without the store the removal
// fails and waits. Otherwise the disk was never listed, so nothing else of this space owns what
// lies under "disks/{id}/": that prefix goes from every storage the note names (the space's default
// back end for none) where the disk wrote (for an import, where its marker holds its token, so
// another space's disk of the same id on a shared storage is never touched) and from the disk's
// record store, its local folders go, and last the note. A failure answers its error and keeps the
// note, so the next try removes the rest.
//
// Writers of a disk id claim it for as long as they write (claim_disk_id), the removal too:
// a removal never runs beside an import of the same id. Claims are process-wide and released
// by their guard.
//
// Tasks run in the caller's task; the space must outlive them.

#include <expected>
#include <memory>
#include <optional>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

class DiskIdClaim {
  public:
    explicit DiskIdClaim(DiskId id) : id_(id) {}
    DiskIdClaim(const DiskIdClaim&) = delete;
    DiskIdClaim& operator=(const DiskIdClaim&) = delete;
    ~DiskIdClaim();

  private:
    DiskId id_;
};

// None while another writer holds the id.
[[nodiscard]] std::unique_ptr<DiskIdClaim> claim_disk_id(const DiskId& id);

// The caller holds the id's claim.
[[nodiscard]] Task<std::expected<void, state::CoreError>> remove_unfinished_disk(
    const Space& space, const state::UnfinishedDisk& disk);

// Every noted disk of the space whose id is free to claim, one after the other; a note that
// does not load, or a removal that fails, is left for the next start.
[[nodiscard]] Task<void> remove_unfinished_disks(const Space& space);

}  // namespace velmora::engine
