#pragma once
// Releasing what nothing refers to any more, after snapshots are deleted, the trash is emptied
// or a disk is verified: the chunks that neither the live tree, a trash entry, a snapshot nor a
// kept file version refers to leave the placement map and the plaintext cache, the file-table
// nodes nothing reaches are collected, and the chunks' fragments are deleted from the storages.
//
// Order, so that no stored state ever names a deleted fragment: first every change in memory
// (the kept versions of inodes nothing holds are pruned before anything counts as referenced),
// then the whole state is stored and committed (sealed_record_store.hpp), then the placements
// that went are noted in the disk's release record (state/release_record.hpp), so that a state
// another device stores without having seen this one does not bring them back, and only once
// the record store has taken both are the fragments deleted. When the store does not take one (the
// state kept in the local folder instead, or a failed commit) no fragment is deleted; like the
// fragments of failed deletions, they stay on the storages as orphans for the orphan scan
// (orphan_scan.hpp). Deletions are sweeps: a failed one, or one whose back end no longer
// resolves (backend_router.hpp), is not reported. A key not of a fragment's form
// (storage::is_fragment_object_key) is never deleted; a diagnostic line names it.
//
// Runs in the caller's task, which holds the disk's lock throughout; the deletions run as
// concurrent tasks of its executor, one per chunk (its fragments one after another), at most
// kChunkDeletionsInFlight at once. Fails with the error of the state's commit, the in-memory
// changes staying made, or, for a disk whose state is kept in its local folder, with that of
// the barrier the local state waits for (make_puts_durable_if_kept_locally), before any change.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::size_t kChunkDeletionsInFlight = 16;

struct GcReport {
    std::uint64_t chunks_removed = 0;  // placement entries removed
    // Fragments whose deletion was attempted (a failed one counts); 0 when none was.
    std::uint64_t fragments_removed = 0;
    // Per attempted entry: ceil(ct_len / data) x (data + parity), a data count of 0 taken as 1.
    std::uint64_t bytes_freed = 0;
    std::uint64_t nodes_removed = 0;  // file-table nodes collected

    bool operator==(const GcReport&) const = default;
};

// Progress counts the chunks whose fragments are deleted: (0, total) once the state is stored
// (total 0 when no deletion is attempted), then every kChunkProgressStep and at the last.
[[nodiscard]] Task<std::expected<GcReport, state::CoreError>> sweep_unreferenced(
    state::OpenDisk& disk, state::ProgressCallback progress);

// sweep_unreferenced without progress reports.
[[nodiscard]] Task<std::expected<GcReport, state::CoreError>> release_unreferenced(
    state::OpenDisk& disk);

}  // namespace velmora::engine
