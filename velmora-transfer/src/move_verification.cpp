/*
 * Counts the chunks of a disk that cannot be read back from its destination. verify_destination
 * copies the placement into a list and streams verify_chunk over it. A pause or stop ends the
 * stream, after which the outer loop either returns or starts a new stream at the first entry not
 * yet counted.
 */
#include <optional>
#include <utility>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "move_entry.hpp"

namespace velmora::transfer {

namespace {

using state::CoreError;
using Entries = std::vector<storage::PlacementEntry>;

// A list rather than the map, so that a position can mark where to resume after a pause.
Entries placement_entries(const state::OpenDisk& disk) {
    Entries entries;
    entries.reserve(disk.placement.size());
    for (const auto& [id, entry] : disk.placement) entries.push_back(entry);
    return entries;
}


}  // namespace

Task<bool> verify_chunk(const state::BackendList& destination,
                        const std::vector<std::string>& destination_ids,
                        storage::PlacementEntry entry) {
    // One fragment outside the destination is enough to count the chunk as missing, without
    // reading anything.
    if (!lies_on(entry, destination_ids)) co_return false;
    // Reads the chunk's fragments back and drops the bytes; only the success of the fetch matters.
    co_return (co_await storage::get_chunk_fragments(destination, entry)).has_value();
}

Task<std::expected<Verification, CoreError>> verify_destination(
    const engine::Space& space, const std::string& name, const state::ProgressCallback& progress,
    state::OperationControl& control) {
    const auto entry = co_await load_movable_entry(space, name);
    if (!entry) co_return std::unexpected(entry.error());
    const auto disk = co_await engine::load_disk_and_realign(space, *entry);
    if (!disk) co_return std::unexpected(disk.error());
    const state::BackendList& destination = destination_of(*disk);
    const std::vector<std::string> ids = backend_ids(destination);
    const Entries entries = placement_entries(*disk);

    Verification verification;
    std::uint64_t checked = 0;
    progress(0, entries.size());
    // A result is counted only while the job runs; any other state ends the stream, and the
    // entries from the first uncounted one on are checked again after a pause.
    while (checked < entries.size()) {
        // A stop gives up the partial count and returns kNotVerified instead.
        if (co_await stop_requested(control)) co_return Verification{kNotVerified, true};
        // `next` runs ahead of `checked` by the reads in flight. If a pause comes with 5 counted
        // and 9 started, the next stream begins again at 5.
        std::size_t next = checked;
        co_await stream_in_order<bool>(
            [&]() -> std::optional<Task<bool>> {
                if (next == entries.size()) return std::nullopt;
                return verify_chunk(destination, ids, entries[next++]);
            },
            kMoveInFlight,
            [&](bool present) {
                // Tested before counting, so a result that arrives during a pause is left out and
                // its entry is read again.
                if (control.state() != state::OperationState::Run) return false;
                ++checked;
                if (!present) ++verification.missing;
                if (state::progress_due(checked, entries.size(), kMoveInFlight)) {
                    progress(checked, entries.size());
                }
                return true;
            });
    }
    co_return verification;
}

}  // namespace velmora::transfer
