/*
 * Derives the key that seals a disk's full states, reads those states from sealed bytes and
 * compares two placement maps. A caller awaits disk_state_key first, then passes that key with the
 * sealed bytes to one of the two readers. Both readers unseal before they decode, because the
 * layout version they need is known only once the container is open.
 */
#include "stored_disk_state.hpp"

#include <algorithm>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>

namespace velmora::commands {
namespace {

// The index counts too: the same object listed under another fragment index is a different place.
bool same_place(const storage::FragmentLoc& a, const storage::FragmentLoc& b) {
    return a.index == b.index && a.backend == b.backend && a.object_key == b.object_key &&
           a.frag_hash == b.frag_hash;
}

// The check runs one way only. Fragments 0 and 1 in the version still match a current entry
// holding 0, 1 and 2, while the reverse fails because 2 has no counterpart.
bool still_placed(const storage::PlacementEntry& version, const storage::PlacementEntry& current) {
    if (version.ec != current.ec || version.ct_len != current.ct_len) return false;
    return std::ranges::all_of(version.fragments, [&](const storage::FragmentLoc& fragment) {
        return std::ranges::any_of(current.fragments, [&](const storage::FragmentLoc& now) {
            return same_place(fragment, now);
        });
    });
}

}  // namespace

Task<std::expected<crypto::LockedKey, state::CoreError>> disk_state_key(const engine::Space& space,
                                                                        const DiskId& disk_id) {
    auto root_key =
        co_await state::derive_disk_key(*space.master_key(), disk_id, *space.record_store());
    if (!root_key) co_return std::unexpected(std::move(root_key.error()));
    co_return state::derive_disk_state_key(*root_key, disk_id);
}

std::expected<std::optional<state::VersionSummary>, state::CoreError> stored_change_summary(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key) {
    const auto opened = state::open_sealed_state(bytes, state_key);
    if (!opened) return std::unexpected(opened.error());
    // The container's version picks the decoder, so a version 1 body never reaches the current
    // one.
    if (opened->version < state::kFirstCurrentLayoutVersion) {
        auto first = state::decode_disk_state_v1_from_bytes(opened->plaintext);
        if (!first) return std::unexpected(state::CoreError::from_encoding(first.error()));
        return std::move(first->last_change);
    }
    auto current = state::decode_disk_state_from_bytes(opened->plaintext);
    if (!current) return std::unexpected(state::CoreError::from_encoding(current.error()));
    return std::move(current->last_change);
}

std::expected<state::DiskState, state::CoreError> open_stored_state(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key) {
    const auto opened = state::open_sealed_state(bytes, state_key);
    if (!opened) return std::unexpected(opened.error());
    auto body = state::decode_full_state(opened->plaintext, opened->version);
    if (!body) return std::unexpected(std::move(body.error()));
    return std::move(body->state);
}

std::optional<Hash> unplaced_chunk(const state::PlacementMap& version,
                                   const state::PlacementMap& current) {
    // Stops at the first chunk that fails, so the answer is one example and not a full list. An
    // empty version map gives none.
    for (const auto& [chunk, entry] : version) {
        const auto found = current.find(chunk);
        if (found == current.end() || !still_placed(entry, found->second)) return chunk;
    }
    return std::nullopt;
}

}  // namespace velmora::commands
