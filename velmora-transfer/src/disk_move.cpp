/*
 * Starts or resumes moving a disk to other storages and takes it through copy and verification.
 * move_disk first has record_move write the move into the disk's catalog entry, then copies, then
 * verifies; those two later steps are passed the disk's name, not the destination. A destination
 * is judged by the backend ids that an opening of the entry yields, not by how it was written in
 * the request. Storages are listed before the catalog update, and the final decision is taken
 * inside it.
 */
#include <algorithm>
#include <set>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/storage/backend_router.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/move_refusals.hpp>

#include "move_entry.hpp"

namespace velmora::transfer {

namespace {

using state::CoreError;

// Drops order and duplicates: [a, b, a] and [b, a] give the same set. Where the number of storages
// matters, it has to be compared separately.
std::set<std::string> id_set(const std::vector<std::string>& ids) {
    return {ids.begin(), ids.end()};
}

state::Spostamento requested_move(const MoveDestination& destination, std::uint64_t started_at) {
    return {.destinazione = destination.backends,
            .ec = {destination.data, destination.parity},
            .avviato_il = started_at};
}

// The ids of the move's destination in the joint opening of the entry with that move.
std::expected<std::vector<std::string>, CoreError> destination_ids_with(const engine::Space& space,
                                                                        state::DiskEntry entry,
                                                                        state::Spostamento move) {
    // The entry is a copy, so trying a move here leaves the caller's entry as it was.
    entry.spostamento = std::move(move);
    auto opened = engine::disk_backends_with_move_target(space, entry);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return backend_ids(opened->move_target);
}

// Decides on the entry as the catalog holds it now, and records the move in it.
std::expected<MoveRecording, CoreError> record_in_entry(const engine::Space& space,
                                                        state::DiskEntry& entry,
                                                        const MoveDestination& destination,
                                                        std::uint64_t started_at) {
    const state::Spostamento move = requested_move(destination, started_at);
    const auto requested = destination_ids_with(space, entry, move);
    if (!requested) return std::unexpected(requested.error());
    if (entry.spostamento) {
        const auto recorded = destination_ids_with(space, entry, *entry.spostamento);
        if (!recorded) return std::unexpected(recorded.error());
        // Only the storages are compared: with {a, b} recorded, a request for {b, a} resumes and
        // one for {a, c} is refused. On resuming, the recorded move keeps its own data, parity and
        // start time.
        if (id_set(*recorded) != id_set(*requested)) {
            return std::unexpected(
                CoreError::serialization("questo disco ha già uno spostamento in corso"));
        }
        return MoveRecording::Resumed;
    }
    const auto own = own_backends(space, entry);
    if (!own) return std::unexpected(own.error());
    // An empty list counts as one storage. The counts are compared because the sets hide repeats:
    // own [a] against requested [a, a] gives equal sets but 1 against 2, so it is not refused as
    // already there.
    const std::size_t own_count = std::max<std::size_t>(entry.backends.size(), 1);
    const std::size_t requested_count = std::max<std::size_t>(destination.backends.size(), 1);
    if (own_count == requested_count && id_set(backend_ids(*own)) == id_set(*requested)) {
        return std::unexpected(CoreError::serialization(std::string(kAlreadyOnDestination)));
    }
    // Set after the last refusal, so a refused request leaves the entry unchanged.
    entry.spostamento = move;
    return MoveRecording::Recorded;
}

// A new destination that is not one of the disk's own storages must hold nothing of the disk:
// what it holds there could only be another copy of this disk.
Task<std::expected<void, CoreError>> refuse_occupied_destination(
    const engine::Space& space, state::DiskEntry entry, const MoveDestination& destination) {
    // An earlier run of a recorded move may already have put fragments on its destination;
    // checking it here could refuse the resumption.
    if (entry.spostamento) co_return std::expected<void, CoreError>{};
    const auto own = own_backends(space, entry);
    if (!own) co_return std::unexpected(own.error());
    const std::vector<std::string> own_ids = backend_ids(*own);
    // The start time can be 0 because this copy of the entry is only opened, never written to the
    // catalog.
    entry.spostamento = requested_move(destination, 0);
    auto opened = engine::disk_backends_with_move_target(space, entry);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    const std::string prefix = fragment_prefix(entry.id);
    for (const auto& backend : opened->move_target) {
        // A storage the disk already uses may rightly hold its fragments. With own {a, b} and
        // destination {b, c}, only c is listed.
        if (std::ranges::find(own_ids, backend->id()) != own_ids.end()) continue;
        auto listed = co_await backend->list(prefix);
        // A failed listing ends the request instead of counting as an empty storage.
        if (!listed) co_return std::unexpected(CoreError::from_storage(std::move(listed.error())));
        if (!listed->empty()) {
            co_return std::unexpected(
                CoreError::serialization("questo disco è già presente su questo supporto"));
        }
    }
    co_return std::expected<void, CoreError>{};
}

}  // namespace

// The occupancy check awaits the storages, which the plain callback of the catalog update cannot
// do, so it runs first on a loaded copy of the entry.
Task<std::expected<MoveRecording, CoreError>> record_move(const engine::Space& space,
                                                          const std::string& name,
                                                          const MoveDestination& destination,
                                                          std::uint64_t started_at) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    const auto free = co_await refuse_occupied_destination(space, *entry, destination);
    if (!free) co_return std::unexpected(free.error());

    MoveRecording recording = MoveRecording::Recorded;
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& list) -> std::expected<void, CoreError> {
            // Looked up again in the list being updated, since the copy loaded above may be out of
            // date by now.
            state::DiskEntry* found = state::find_active_disk_entry(list, name);
            if (!found) return std::unexpected(CoreError(CoreError::Kind::DiskNotFound));
            auto decided = record_in_entry(space, *found, destination, started_at);
            if (!decided) return std::unexpected(std::move(decided.error()));
            recording = *decided;
            return {};
        });
    if (!written) co_return std::unexpected(written.error());
    co_return recording;
}

// The name and destination are taken by value so that they live in the coroutine across its
// suspensions; space and control are references and must outlive the task.
Task<std::expected<MoveOutcome, CoreError>> move_disk(const engine::Space& space, std::string name,
                                                      MoveDestination destination,
                                                      std::uint64_t started_at,
                                                      state::ProgressCallback progress,
                                                      state::OperationControl& control) {
    const auto recorded = co_await record_move(space, name, destination, started_at);
    if (!recorded) co_return std::unexpected(recorded.error());
    auto outcome = co_await copy_to_destination(space, name, progress, control);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    // An incomplete copy is returned without verification. The move stays recorded, so the same
    // request can resume it.
    if (outcome->interrupted || !outcome->failed_chunks.empty()) co_return std::move(*outcome);
    const auto verified = co_await verify_destination(space, name, progress, control);
    if (!verified) co_return std::unexpected(verified.error());
    outcome->interrupted = verified->stopped;
    outcome->missing = verified->missing;
    co_return std::move(*outcome);
}

}  // namespace velmora::transfer
