#pragma once
// Reading a cloud disk's sealed state records as the version commands need them, in memory:
// nothing is written and nothing of a disk is opened through the engine.
//
// disk_state_key: the key the disk's full states are sealed under, from its key material in
// the given record store (the master key only when the disk has none there); fails with
// derive_disk_key's error.
// stored_change_summary: the change summary sealed inside a full state, read with the layout
// of its container (the first layout for version 1, the current one otherwise); none when the
// state holds none. Fails with the opening's error (Format, Serialization, Crypto) or the
// decoder's as Serialization.
// open_stored_state: the whole full state, opened and decoded as a disk opening would read it,
// its generation number included; the same failures.
// unplaced_chunk: a chunk that `version` places and `current` no longer places at the same
// fragments (freed since, or moved elsewhere), none when every one still lies where `version`
// says. Provider locators are hints and do not count.

#include <expected>
#include <optional>
#include <span>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/version_summary.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<crypto::LockedKey, state::CoreError>> disk_state_key(
    const engine::Space& space, const DiskId& disk_id);

[[nodiscard]] std::expected<std::optional<state::VersionSummary>, state::CoreError>
stored_change_summary(std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key);

[[nodiscard]] std::expected<state::DiskState, state::CoreError> open_stored_state(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key);

[[nodiscard]] std::optional<Hash> unplaced_chunk(const state::PlacementMap& version,
                                                 const state::PlacementMap& current);

}  // namespace velmora::commands
