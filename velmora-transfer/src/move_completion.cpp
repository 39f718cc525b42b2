/*
 * Concludes a recorded disk move by deleting the disk's fragments from the storages it leaves and
 * pointing its catalog entry at the destination. finish_disk_move first has move_concluded confirm
 * that the destination holds the fragments, then frees the old storages through one shared
 * Freeing, and switches the entry last. That order lets a failed run be repeated: while the entry
 * still records the move, a later call can work out the old storages again.
 */
#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/move_completion.hpp>
#include <velmora/transfer/move_refusals.hpp>

#include "move_entry.hpp"

namespace velmora::transfer {

namespace {

using state::CoreError;
using Deletions = std::vector<engine::FragmentDeletion>;

// The storages being freed and what went wrong on them; a later failure replaces an earlier.
struct Freeing {
    // Only a reference: the list must outlive the Freeing, as it does in finish_disk_move, which
    // keeps both in its own frame.
    const state::BackendList& released;
    std::string prefix;
    // Stays set even when later steps succeed; finish_disk_move reads it after the freeing and
    // then leaves the entry unswitched.
    std::optional<storage::StorageError> failure;
};

// A storage that cannot be listed is skipped and its error kept in the Freeing, so the remaining
// ones are still freed.
Task<Deletions> list_released(Freeing& freeing) {
    Deletions found;
    for (std::size_t index = 0; index < freeing.released.size(); ++index) {
        auto keys = co_await freeing.released[index]->list(freeing.prefix);
        if (!keys) {
            freeing.failure = std::move(keys.error());
            continue;
        }
        // The index is the key's position in `released`, the same list drive_fragment_deletions is
        // given.
        for (std::string& key : *keys) found.push_back({index, std::move(key)});
    }
    co_return found;
}

// The outcome of each removal is discarded: a prefix that stays behind does not make the freeing
// fail.
Task<void> remove_prefixes(const Freeing& freeing, bool folders_only) {
    for (const auto& backend : freeing.released) {
        if (folders_only && !backend->prefix_is_folder()) continue;
        (void)co_await backend->remove_prefix(freeing.prefix);
    }
}

// Lists twice: the first listing gives the total for the progress, the second what is left once
// folder storages have dropped their whole prefix. If 6 of 10 objects lay on folder storages, 4
// remain, the count starts at 6 of 10 and those 4 are deleted one by one.
Task<void> free_released(Freeing& freeing, const state::ProgressCallback& progress) {
    const std::uint64_t total = (co_await list_released(freeing)).size();
    progress(0, total);
    // Even with no object listed, the prefix is removed on every old storage, not just on the
    // folder ones.
    if (total == 0) {
        co_await remove_prefixes(freeing, false);
        co_return;
    }
    co_await remove_prefixes(freeing, true);
    Deletions remaining = co_await list_released(freeing);
    if (remaining.empty()) {
        progress(total, total);
        co_return;
    }
    // The second listing can be as long as the first or longer. The numbers are unsigned, so a
    // total of 3 with 5 remaining must give 0 and not wrap around.
    std::atomic<std::uint64_t> done = total > remaining.size() ? total - remaining.size() : 0;
    progress(done.load(), total);
    co_await engine::drive_fragment_deletions(freeing.released, std::move(remaining), kMoveInFlight,
                                              done, total, progress,
                                              [&](storage::Result<void> outcome) {
                                                  if (!outcome)
                                                      freeing.failure = std::move(outcome.error());
                                              });
    // By now the single deletions have run, so the prefix is removed on the other storages as
    // well.
    co_await remove_prefixes(freeing, false);
}

// The old storages: those the disk is opened with whose id is not the destination's.
state::BackendList released_of(const engine::DiskBackendSet& opened) {
    // Storages are compared by id, so one used both before and after the move is not freed: opened
    // on A and B with a target of B and C, only A is released.
    const std::vector<std::string> destination = backend_ids(opened.move_target);
    state::BackendList released;
    for (const auto& backend : opened.backends) {
        if (std::ranges::find(destination, backend->id()) == destination.end()) {
            released.push_back(backend);
        }
    }
    return released;
}

// Points the entry at the destination, provided the move freed for is still the one recorded.
Task<std::expected<void, CoreError>> switch_to_destination(const engine::Space& space,
                                                           const std::string& name,
                                                           const state::Spostamento& move) {
    const auto written = co_await state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& list) -> std::expected<void, CoreError> {
            state::DiskEntry* found = state::find_active_disk_entry(list, name);
            if (!found) return std::unexpected(CoreError(CoreError::Kind::DiskNotFound));
            // The entry is looked up again inside the update, since another move may have been
            // recorded since finish_disk_move loaded its copy. Only the move whose old storages
            // were freed may be applied.
            if (found->spostamento != move) {
                return std::unexpected(CoreError::serialization(std::string(kMoveNotConcluded)));
            }
            // Back ends, redundancy and the cleared move change in one update, so the entry does
            // not name the new storages with the old redundancy.
            found->backends = move.destinazione;
            found->ec = move.ec;
            found->spostamento.reset();
            return {};
        });
    if (!written) co_return std::unexpected(written.error());
    co_return std::expected<void, CoreError>{};
}

// Whether the old storages may go: the record store holds the disk's latest state and the
// destination every fragment that state names. A state only the local folder keeps still
// places chunks on the old storages for every other reader of the record store.
Task<std::expected<bool, CoreError>> move_concluded(const engine::Space& space,
                                                    const state::DiskEntry& entry) {
    const auto disk = co_await engine::load_disk_and_realign(space, entry);
    if (!disk) co_return std::unexpected(disk.error());
    if (disk->local_state_loaded) co_return false;
    const auto missing = co_await list_move_objects(*disk, destination_of(*disk));
    if (!missing) co_return std::unexpected(missing.error());
    co_return missing->empty();
}

}  // namespace

Task<std::expected<std::uint64_t, CoreError>> finish_disk_move(const engine::Space& space,
                                                               std::string name,
                                                               state::ProgressCallback progress) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    // Without a recorded move there is nothing to conclude, and 0 is returned as a success.
    if (!entry->spostamento) co_return 0;
    const auto opened = engine::disk_backends_with_move_target(space, *entry);
    if (!opened) co_return std::unexpected(opened.error());
    const state::BackendList released = released_of(*opened);
    const auto concluded = co_await move_concluded(space, *entry);
    if (!concluded) co_return std::unexpected(concluded.error());
    // Refused before any deletion, while the old storages still hold their fragments.
    if (!*concluded)
        co_return std::unexpected(CoreError::serialization(std::string(kMoveNotConcluded)));

    // Empty when every old storage also belongs to the destination; the entry is still switched,
    // and the result is 0.
    if (!released.empty()) {
        Freeing freeing{.released = released, .prefix = fragment_prefix(entry->id), .failure = {}};
        co_await free_released(freeing, progress);
        // Returning before the switch keeps the move recorded, so the freeing can be tried again.
        if (freeing.failure) co_return std::unexpected(CoreError::from_storage(*freeing.failure));
    }
    const auto switched = co_await switch_to_destination(space, name, *entry->spostamento);
    if (!switched) co_return std::unexpected(switched.error());
    co_return released.size();
}

}  // namespace velmora::transfer
