#pragma once
// Moving a closed disk's chunks to other storages of its space, sealed and unchanged: the move
// is recorded in the disk's catalog entry, every chunk not yet lying wholly on the destination
// is copied there in batches of 64 (16 transfers in flight), each batch stored with the disk's
// ordinary commit, and then every placement entry is read back from the destination alone.
// The old fragments stay; freeing them and switching the entry is move_completion.hpp's.
//
// Calling move_disk again with the same destination (the same set of back-end ids) resumes a
// pending move: chunks already on the destination are not copied again. Back-end ids are
// those of one joint opening of the disk's own storages and the destination
// (engine::disk_backends_with_move_target), so two accounts of one provider stay apart.
//
// Refusals are CoreError Serialization values: "questo disco ha già uno spostamento in corso"
// (another destination is pending), "il disco è già su quel supporto" (same ids, same count),
// "questo disco è già presente su questo supporto" (a new destination, not one of the disk's
// own storages, already holds objects of this disk), "nessuno spostamento in corso su questo
// disco" (the move vanished before the copy), and the catalog's refusal of an older format.
// DiskNotFound when no active disk has that name; the errors of the catalog, the back-end
// factory, the disk load and the batch commits otherwise. Every failure leaves the recorded
// move in place. A chunk that cannot be read or written is listed, not an error.
//
// Runs in the caller's task; the space, the callback and the control must outlive it. The
// control is read before each copy batch and before each group of verified entries; a pause
// waits there. Progress: (done, total) of the work list, once per batch, then of the placement
// entries during verification, every 16 and at the end; each phase starts with (0, total).

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

// `missing` when the verification did not run or was stopped.
inline constexpr std::uint64_t kNotVerified = std::numeric_limits<std::uint64_t>::max();

inline constexpr std::size_t kMoveBatch = 64;
inline constexpr std::size_t kMoveInFlight = 16;

struct MoveDestination {
    std::vector<storage::BackendConfig> backends;  // empty: the space's default back end
    std::uint8_t data = 1;
    std::uint8_t parity = 0;
};

struct MoveOutcome {
    std::vector<std::string> failed_chunks;  // chunk ids in hex, in work-list order
    std::uint64_t copied = 0;
    std::uint64_t copied_bytes = 0;  // ciphertext bytes of the copied chunks
    std::uint64_t already_there = 0;
    bool interrupted = false;
    std::uint64_t missing = kNotVerified;
};

enum class MoveRecording : std::uint8_t { Recorded, Resumed };

[[nodiscard]] Task<std::expected<MoveOutcome, state::CoreError>> move_disk(
    const engine::Space& space, std::string name, MoveDestination destination,
    std::uint64_t started_at, state::ProgressCallback progress, state::OperationControl& control);

// Phase 1: records the move, or finds the same one already recorded.
[[nodiscard]] Task<std::expected<MoveRecording, state::CoreError>> record_move(
    const engine::Space& space, const std::string& name, const MoveDestination& destination,
    std::uint64_t started_at);

// Phase 2: copies the chunks not wholly on the destination; fills every field but `missing`.
[[nodiscard]] Task<std::expected<MoveOutcome, state::CoreError>> copy_to_destination(
    const engine::Space& space, const std::string& name, const state::ProgressCallback& progress,
    state::OperationControl& control);

struct Verification {
    std::uint64_t missing = 0;  // kNotVerified when stopped
    bool stopped = false;
};

// Phase 3: reads every placement entry back from the destination alone (the disk's own
// storages when no move is pending).
[[nodiscard]] Task<std::expected<Verification, state::CoreError>> verify_destination(
    const engine::Space& space, const std::string& name, const state::ProgressCallback& progress,
    state::OperationControl& control);

// One chunk re-encoded onto `target`: from the disk's chunk cache when the cached copy opens,
// else rebuilt from its fragments over the disk's back ends. `chunk` is null when no file
// refers to the chunk (the cache is not trusted then).
[[nodiscard]] Task<storage::Result<storage::PlacementEntry>> copy_chunk(
    const state::OpenDisk& disk, const engine::BackendSet& target, Hash chunk_id,
    storage::PlacementEntry entry, const storage::ChunkRef* chunk);

// Whether the entry lies wholly on `destination_ids` and rebuilds from `destination`.
[[nodiscard]] Task<bool> verify_chunk(const state::BackendList& destination,
                                      const std::vector<std::string>& destination_ids,
                                      storage::PlacementEntry entry);

}  // namespace velmora::transfer
