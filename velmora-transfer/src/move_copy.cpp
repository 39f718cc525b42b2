/*
 * Copies to a move's destination the chunks that do not yet lie wholly on it. copy_to_destination
 * takes a work list from the placement and goes through it in batches: copy_batch runs copy_chunk
 * for the items, apply_batch puts the new placements into the open disk, and save_move_batch
 * commits them before the next batch starts. Since the work list leaves out what already lies on
 * the destination, a stopped or partly failed run resumes from the last saved batch when it is
 * called again.
 */
#include <cassert>
#include <optional>
#include <unordered_map>
#include <utility>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/move_refusals.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "move_entry.hpp"

namespace velmora::transfer {

namespace {

using state::CoreError;
using WorkItem = std::pair<Hash, storage::PlacementEntry>;
using ChunkRefs = std::unordered_map<Hash, storage::ChunkRef>;

// The reference of every chunk a file node names, so a cached copy can be checked.
ChunkRefs chunk_refs_of(const state::OpenDisk& disk) {
    ChunkRefs refs;
    // The references serve only to check cached copies, so without a cache the map stays empty and
    // copy_chunk reads from the storages.
    if (!disk.chunk_cache) return refs;
    for (const auto& [hash, node] : disk.fat.nodes()) {
        if (const auto* file = std::get_if<state::FileNode>(&node)) {
            // For a chunk that several files share, emplace keeps the first reference met.
            for (const storage::ChunkRef& chunk : file->chunks) refs.emplace(chunk.id, chunk);
        }
    }
    return refs;
}

// Copies the entries, because apply_batch changes the disk's placement while later batches still
// refer to this list. An entry with only some fragments on the destination is included and copied
// whole.
std::vector<WorkItem> work_list(const state::OpenDisk& disk,
                                const std::vector<std::string>& destination_ids) {
    std::vector<WorkItem> work;
    for (const auto& [id, entry] : disk.placement) {
        if (!lies_on(entry, destination_ids)) work.emplace_back(id, entry);
    }
    return work;
}

// Each batch goes into the record store as the disk's ordinary commit: a journal delta of
// the replaced placements, a full state when the journal is due for one.
Task<std::expected<void, CoreError>> save_move_batch(state::OpenDisk& disk) {
    return engine::commit_disk_state(disk, engine::CommitMode::Save);
}

// The result at position i belongs to batch[i]; apply_batch relies on that pairing, so failures
// have to keep their place too.
Task<std::vector<storage::Result<storage::PlacementEntry>>> copy_batch(
    const state::OpenDisk& disk, const engine::BackendSet& target, const ChunkRefs& refs,
    std::span<const WorkItem> batch) {
    std::vector<storage::Result<storage::PlacementEntry>> results;
    results.reserve(batch.size());
    std::size_t next = 0;
    co_await stream_in_order<storage::Result<storage::PlacementEntry>>(
        [&]() -> std::optional<Task<storage::Result<storage::PlacementEntry>>> {
            if (next == batch.size()) return std::nullopt;
            const WorkItem& item = batch[next++];
            // A chunk no file node names has no reference; the null pointer then makes copy_chunk
            // skip the cache.
            const auto ref = refs.find(item.first);
            return copy_chunk(disk, target, item.first, item.second,
                              ref == refs.end() ? nullptr : &ref->second);
        },
        kMoveInFlight,
        [&](storage::Result<storage::PlacementEntry> result) {
            // A failed copy is stored like any other result, and returning true lets the rest of
            // the batch go on.
            results.push_back(std::move(result));
            return true;
        });
    co_return results;
}

void apply_batch(state::OpenDisk& disk, std::span<const WorkItem> batch,
                 std::vector<storage::Result<storage::PlacementEntry>> results,
                 MoveOutcome& outcome) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Hash& id = batch[i].first;
        // A failed chunk keeps its old placement, so it stays readable from there and is on the
        // work list of the next run.
        if (!results[i]) {
            outcome.failed_chunks.push_back(state::to_hex(id.bytes));
            continue;
        }
        ++outcome.copied;
        // Counts the chunk's sealed length from its old entry, not the bytes written over all new
        // fragments.
        outcome.copied_bytes += batch[i].second.ct_len;
        state::place_chunk_here(disk, id, std::move(*results[i]));
    }
}

}  // namespace

// Prefers the cached sealed bytes, which saves reading from the old storages, and otherwise
// fetches the fragments. Either way the same sealed bytes are cut into new fragments for the
// target under the same chunk id; nothing is sealed again.
Task<storage::Result<storage::PlacementEntry>> copy_chunk(const state::OpenDisk& disk,
                                                          const engine::BackendSet& target,
                                                          Hash chunk_id,
                                                          storage::PlacementEntry entry,
                                                          const storage::ChunkRef* chunk) {
    std::optional<std::vector<std::uint8_t>> sealed;
    if (disk.chunk_cache && chunk) {
        sealed = state::cache_read_and_touch(*disk.chunk_cache, chunk_id);
        // A cached copy that does not open as this chunk is dropped, so the fetch below replaces
        // it and a damaged copy does not reach the destination.
        if (sealed && !engine::chunk_opens(disk, *chunk, *sealed)) sealed.reset();
    }
    if (!sealed) {
        auto fetched = co_await storage::get_chunk_fragments(disk.backends, entry);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        sealed = std::move(*fetched);
    }
    co_return co_await storage::put_chunk_fragments(target, state::disk_id_text(disk.disk_id),
                                                    *sealed, chunk_id);
}

Task<std::expected<MoveOutcome, CoreError>> copy_to_destination(
    const engine::Space& space, const std::string& name, const state::ProgressCallback& progress,
    state::OperationControl& control) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    if (!entry->spostamento) {
        co_return std::unexpected(CoreError::serialization(std::string(kNoMovePending)));
    }
    auto disk = co_await engine::load_disk_and_realign(space, *entry);
    if (!disk) co_return std::unexpected(std::move(disk.error()));
    assert(disk->backend_override);
    // The opening's move target carries the recorded redundancy.
    const engine::BackendSet target = *disk->backend_override;
    const std::vector<WorkItem> work = work_list(*disk, backend_ids(target.backends));
    const ChunkRefs refs = chunk_refs_of(*disk);

    MoveOutcome outcome;
    // With 100 chunks placed and 30 on the work list, 70 were already there.
    outcome.already_there = disk->placement.size() - work.size();
    progress(0, work.size());
    for (std::size_t start = 0; start < work.size(); start += kMoveBatch) {
        // Asked only between batches, when the previous one has been saved, so a stop loses no
        // finished copy.
        if (co_await stop_requested(control)) {
            outcome.interrupted = true;
            break;
        }
        // The last batch may be shorter: 10 items in batches of 4 would give lengths of 4, 4 and
        // 2.
        const auto batch =
            std::span(work).subspan(start, std::min(kMoveBatch, work.size() - start));
        auto results = co_await copy_batch(*disk, target, refs, batch);
        apply_batch(*disk, batch, std::move(results), outcome);
        // Counts the items dealt with, failed ones included, so the progress reaches the total
        // even when some copies fail.
        progress(start + batch.size(), work.size());
        const auto saved = co_await save_move_batch(*disk);
        // A failed commit ends the run with its error, and no outcome is returned.
        if (!saved) co_return std::unexpected(saved.error());
    }
    co_return outcome;
}

}  // namespace velmora::transfer
