#pragma once
// Sealing and opening a disk's full state and its journal entries, both under the disk's
// state key (disk_keys.hpp) with the nonce derived from the plaintext, so an unchanged state
// seals to the same bytes.
//
// Journal generations: every full state sealed here starts a new generation, one above the
// generation the disk's journal follows (OpenDisk::journal_generation), and carries its number
// as 8 little-endian bytes after the DiskState in its plaintext; readers of the state alone
// ignore them. Each journal entry is bound to its generation through its associated data, so
// an entry left over from an earlier generation (its removal failed) does not open over a
// newer full state. A full state without the number (written before generations existed) is
// generation 0, whose entries carry the unbound associated data.
//
// Associated data: a full state "velmora-disk-state-v1" "VLMR" version (the disk's
// format_version as full_state_container_version gives it); a journal entry
// "velmora-disk-journal-v1" "VLMR" 3, followed for generations above 0 by the generation as
// u64 little-endian. Sealing does not fail; opening fails with Format (container header),
// Serialization (blob or plaintext decoding) or Crypto (commitment, authentication). Pure.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/state_delta.hpp>

namespace velmora::state {

// Journal entries are always written in this container version.
inline constexpr std::uint16_t kJournalContainerVersion = 3;

struct OpenedState {
    std::vector<std::uint8_t> plaintext;
    std::uint16_t version = 0;  // of the container
};

struct FullStateBody {
    DiskState state;  // without last_change
    std::uint64_t generation = 0;
};

// The disk's persistent state as it stands, last_change included.
[[nodiscard]] DiskState disk_state_of(const OpenDisk& disk);
// encode_disk_state(disk_state_of(disk)), without the copy.
[[nodiscard]] std::vector<std::uint8_t> encode_disk_state_of(const OpenDisk& disk);

// The container of the disk's whole state, as the next generation.
[[nodiscard]] std::vector<std::uint8_t> seal_disk_state(const OpenDisk& disk);

// The container of one journal entry of the disk's current generation.
[[nodiscard]] std::vector<std::uint8_t> seal_journal_delta(const OpenDisk& disk,
                                                           const StateDelta& delta);
[[nodiscard]] std::vector<std::uint8_t> seal_journal_delta(const OpenDisk& disk,
                                                           const BorrowedStateDelta& delta);

[[nodiscard]] std::expected<OpenedState, CoreError> open_sealed_state(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key);

// The state and generation of a full state's plaintext read with the container's layout. Any
// bytes after the state other than one generation number are refused.
[[nodiscard]] std::expected<FullStateBody, CoreError> decode_full_state(
    std::span<const std::uint8_t> plaintext, std::uint16_t container_version);

// The entry of `generation` of the disk's journal.
[[nodiscard]] std::expected<StateDelta, CoreError> open_journal_delta(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& root_key, const DiskId& disk_id,
    std::uint64_t generation);

}  // namespace velmora::state
