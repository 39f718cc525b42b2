/*
 * Seals a disk's changes into a journal delta or a full state, and brings the in-memory records in
 * line once the result of storing it is known. Sealing comes first and uses up the pending sets;
 * the sealed outcome is then stored elsewhere, and commit_change() takes that outcome with its
 * result. The disk can change in between, so counters, hashes and generation move only after a
 * successful store, and they are taken from the outcome. A failed store makes a full state due,
 * since the pending sets no longer hold what was sealed.
 */
#include <functional>
#include <unordered_map>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/local_state_save.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/state/change_summary.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/size_history.hpp>
#include <velmora/state/state_witness.hpp>
#include <velmora/state/utc_time.hpp>

#include "borrowed_chunk_holds.hpp"

namespace velmora::engine {

namespace {

bool has_pending_delta(const state::OpenDisk& disk) {
    return !disk.fat.pending_nodes().empty() || !disk.fat.pending_inodes().empty() ||
           !disk.placements_since_seal.empty();
}

// Whether the in-memory state holds anything the stored state and journal lack.
bool has_anything_pending(const state::OpenDisk& disk) {
    return disk.full_state_due || has_pending_delta(disk);
}

// The sequence number is the current journal counter, which stays put until the store succeeds: a
// counter of 4 seals entry 4, and record_stored_delta() then makes it 5. Chunks placed since the
// last seal but no longer in the placement table are left out. The unstage queue is copied, as it
// may grow while the store runs.
state::SealOutcome seal_delta(state::OpenDisk& disk) {
    state::BorrowedStateDelta delta{.fat = state::take_borrowed_fat_delta(disk.fat),
                                    .placement_added = {},
                                    .trash = &disk.trash};
    for (const Hash& id : disk.placements_since_seal) {
        if (const auto entry = disk.placement.find(id); entry != disk.placement.end()) {
            delta.placement_added.emplace_back(id, entry->second);
        }
    }
    disk.placements_since_seal.clear();
    return state::JournalDeltaWrite{
        .key = state::journal_object_key(disk.disk_id, disk.journal_counter),
        .bytes = state::seal_journal_delta(disk, delta),
        .seq = disk.journal_counter,
        .store = disk.record_store,
        .releases = disk.chunks_to_unstage};
}

const std::vector<Hash>& releases_of(const state::SealOutcome& outcome) {
    if (const auto* delta = std::get_if<state::JournalDeltaWrite>(&outcome)) return delta->releases;
    return std::get<state::FullStateWrite>(outcome).releases;
}

// Lets go of the staged copies the stored write covers. Chunks placed while the store ran are
// in no stored record yet: their copies stay, queued for the next commit.
void unstage_placed_chunks(state::OpenDisk& disk, const std::vector<Hash>& released) {
    // Entries are matched by count, not just by id. If A and B were released and the queue is now
    // A, B, A, the first two go and the later A waits for the next commit.
    std::unordered_map<Hash, std::size_t> covered;
    for (const Hash& id : released) ++covered[id];
    std::erase_if(disk.chunks_to_unstage, [&](const Hash& id) {
        const auto found = covered.find(id);
        if (found == covered.end() || found->second == 0) return false;
        --found->second;
        return true;
    });
    if (!disk.chunk_cache) return;
    for (const Hash& id : released) {
        state::unmark_staged(*disk.chunk_cache, id);
        if (!state::is_pinned(*disk.chunk_cache, id))
            state::drop_staged_copy(*disk.chunk_cache, id);
    }
}

// The store did not take what was sealed: what the seal consumed now reaches the storages only
// with a full state, and meanwhile only the local folder keeps it.
std::expected<void, state::CoreError> keep_unstored(state::OpenDisk& disk,
                                                    const state::StoreResult& result) {
    disk.full_state_due = true;
    const bool unreachable = result.kind == state::StoreResult::Kind::Offline;
    if (unreachable || disk.local_state) {
        disk.offline = true;
        note_went_offline();
    }
    if (!disk.local_state) {
        if (unreachable) return std::unexpected(state::CoreError::from_storage(result.error));
        return std::unexpected(state::CoreError::serialization(result.error.message()));
    }
    auto saved = save_state_locally(disk, false);
    if (saved) state::clear_fat_pending(disk.fat);
    return saved;
}

void record_stored_delta(state::OpenDisk& disk, const state::JournalDeltaWrite& delta) {
    disk.journal_counter = delta.seq + 1;
    disk.journal_tip = crypto::content_hash(delta.bytes);
    disk.own_journal_entries.push_back(disk.journal_tip);
    // The journal's length is bounded: the delta that brings the counter to the limit is still
    // stored, and the next commit writes a full state, which sets the counter back to 0.
    if (disk.journal_counter >= kMaxJournalDeltas) disk.full_state_due = true;
    if (disk.local_state) state::mark_unpublished(*disk.local_state);
}

void record_stored_full_state(state::OpenDisk& disk, const state::FullStateWrite& full,
                              const state::StoreResult& result) {
    if (full.save_point) {
        if (full.auto_point)
            state::record_size_point(disk, state::unix_seconds_now(), 0, "auto", "");
        disk.change_baseline = full.tree;
    }
    // Passes on the reasons noted at sealing, not the present ones: a reason that came up while
    // the store ran is not covered by the bytes that were stored.
    disk.full_state_due.whole_state_stored(full.due_reasons);
    if (full.journal_first) disk.journal_unreadable = false;
    disk.journal_counter = 0;
    disk.journal_generation = full.generation;
    disk.stored_state_hash = crypto::content_hash(full.bytes);
    disk.journal_tip = disk.stored_state_hash;
    disk.own_journal_entries.clear();
    disk.stored_state_tag = result.state_tag;
    disk.stored_witness_hash = result.witness_hash;
    disk.stored_tree = full.tree;
    disk.stored_lists = full.lists;
    // What was placed while the store ran is in no stored state yet.
    disk.placed_since_stored = {disk.placements_since_seal.begin(),
                                disk.placements_since_seal.end()};
    if (full.published) {
        if (disk.local_state) state::clear_local_state(*disk.local_state);
        disk.local_state_loaded = false;
    } else if (disk.local_state) {
        state::mark_unpublished(*disk.local_state);
    }
}

// The listings each delta carried and a later one replaced are of no use to a whole state: left
// in it, a folder written file by file with an fsync each would make every state hold each of
// its past listings.
void drop_disk_replaced_listings(state::OpenDisk& disk) {
    // Holds references, so gathering the list copies no snapshot.
    std::vector<std::reference_wrapper<const state::Snapshot>> snapshots;
    for (const state::SnapshotRecord& record : disk.snapshots)
        snapshots.emplace_back(record.snapshot);
    state::drop_replaced_listings(disk.fat, snapshots);
}

}  // namespace

bool seals_state_locally(const state::OpenDisk& disk) {
    return disk.offline && disk.local_state;
}

// Leaves out the cases where the next commit seals a full state anyway, because one is due or the
// disk is offline.
bool journal_worth_folding(const state::OpenDisk& disk) {
    return disk.journal_counter > kJournalReadsInFlight && !disk.full_state_due && !disk.offline;
}

// A delta is possible only for a plain save on an online disk with no full state due.
bool commit_seals_full_state(const state::OpenDisk& disk, CommitMode mode) {
    return mode != CommitMode::Save || disk.full_state_due || disk.offline;
}

std::expected<state::SealOutcome, state::CoreError> seal_state_and_journal(state::OpenDisk& disk,
                                                                           CommitMode mode) {
    if (commit_seals_full_state(disk, mode))
        return seal_full_state(disk, mode == CommitMode::SavePoint);
    if (!has_pending_delta(disk)) return state::NothingToStore{};
    return seal_delta(disk);
}

// A journal with entries is reason enough for a full state, even with nothing pending, as this is
// how it gets folded. A wished save point counts only if the files differ from the last baseline;
// with an empty journal, nothing pending and no such difference, nothing is stored.
std::expected<state::SealOutcome, state::CoreError> seal_full_state(state::OpenDisk& disk,
                                                                    bool save_point_wish) {
    state::FilePathMap tree = state::fat_file_paths(disk.fat);
    state::VersionSummary summary = state::diff_file_tables(disk.change_baseline, tree);
    const bool save_point = save_point_wish && !state::summary_is_empty(summary);
    const bool pending = has_anything_pending(disk);
    if (disk.journal_counter == 0 && !pending && !save_point) return state::NothingToStore{};
    disk.last_change = std::move(summary);
    if (seals_state_locally(disk)) {
        // The save comes before the pending sets are cleared, so a failed one returns with them
        // intact for another try.
        auto saved = save_state_locally(disk, !pending);
        if (!saved) return std::unexpected(saved.error());
        // The pending sets are folded into the local state; only a full state carries them on.
        if (pending) disk.full_state_due = true;
        state::clear_fat_pending(disk.fat);
        return state::NothingToStore{};
    }
    return seal_full_state_write(disk, std::move(tree), save_point);
}

// The listings are dropped before sealing so that the bytes leave them out, and the witness is
// built from the hash of exactly those bytes. The new generation goes only into the outcome: at
// generation 7 this seals 8, and the disk stays at 7 until record_stored_full_state() runs. A
// failed store can thus be sealed again under the same number.
state::FullStateWrite seal_full_state_write(state::OpenDisk& disk, state::FilePathMap tree,
                                            bool save_point) {
    drop_disk_replaced_listings(disk);
    std::vector<std::uint8_t> bytes = state::seal_disk_state(disk);
    const state::StateWitness witness{.state_hash = crypto::content_hash(bytes),
                                      .generation = disk.journal_generation + 1};
    state::FullStateWrite full{
        .key = state::state_object_key(disk.disk_id),
        .bytes = std::move(bytes),
        .witness_key = state::state_witness_key(disk.disk_id),
        .witness = state::seal_state_witness(
            witness, state::derive_disk_state_key(*disk.root_key, disk.disk_id)),
        .journal_prefix = state::journal_prefix(disk.disk_id),
        .journal_first = disk.journal_unreadable,
        .tree = std::move(tree),
        .lists = state::stored_lists(disk.trash, disk.snapshots),
        .generation = disk.journal_generation + 1,
        .save_point = save_point,
        .auto_point = true,
        .published = false,
        .due_reasons = disk.full_state_due.reasons_given(),
        .store = disk.record_store,
        .releases = disk.chunks_to_unstage};
    // The sealed bytes now carry these changes. Clearing here, not after the store, lets the sets
    // gather just what changes while it runs.
    state::clear_fat_pending(disk.fat);
    disk.placements_since_seal.clear();
    return full;
}

// Needs the outcome of the latest seal along with the result of storing it. Staged copies go only
// after a successful store, since until then they may be needed. Holds on borrowed chunks last
// longer: a stored delta leaves them, and only a stored full state releases those it confirms.
std::expected<void, state::CoreError> commit_change(state::OpenDisk& disk,
                                                    const state::SealOutcome& outcome,
                                                    const state::StoreResult& result) {
    if (std::holds_alternative<state::NothingToStore>(outcome)) return {};
    if (result.kind != state::StoreResult::Kind::Stored) return keep_unstored(disk, result);
    unstage_placed_chunks(disk, releases_of(outcome));
    if (const auto* delta = std::get_if<state::JournalDeltaWrite>(&outcome)) {
        record_stored_delta(disk, *delta);
    } else {
        record_stored_full_state(disk, std::get<state::FullStateWrite>(outcome), result);
        release_confirmed_holds(disk);
    }
    state::keep_committed_figures(disk);
    return {};
}

}  // namespace velmora::engine
