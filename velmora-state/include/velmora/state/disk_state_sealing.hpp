#pragma once
// Sealing and opening a disk's full state and its journal entries, both under the disk's
// state key (disk_keys.hpp) with the nonce derived from the plaintext, so an unchanged state
// seals to the same bytes.
//
// Journal generations: every full state sealed here starts a new generation, one above the
// generation the disk's journal follows (OpenDisk::journal_generation), and carries its number
// as 8 little-endian bytes after the DiskState in its plaintext; readers of the state alone
// ignore them. A full state without the number (written before generations existed) is
// generation 0.
//
// Journal entries are sealed in the linked form: bound through their associated data to the
// very full state they follow (its content_hash), and carrying before the StateDelta their
// JournalLink, their sequence number and the content_hash of the record before them. So an
// entry opens only over its own state, an entry served at another number says so, and one that
// does not follow the entry applied before it is told by its link: the loader checks both
// (disk_loader.hpp). Entries of the unlinked form, which earlier releases wrote and this one
// only reads, are bound to their generation alone (for generations above 0) and carry no link.
//
// Associated data: a full state "velmora-disk-state-v1" "VLMR" version (the disk's
// format_version as full_state_container_version gives it); a linked entry
// "velmora-disk-journal-v2" "VLMR" 3 and the 32 bytes of the state's content_hash; an unlinked
// entry "velmora-disk-journal-v1" "VLMR" 3, followed for generations above 0 by the generation
// as u64 little-endian. Sealing does not fail; opening fails with Format (container header),
// Serialization (blob or plaintext decoding) or Crypto (commitment, authentication). Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <tuple>
#include <vector>
#include <velmora/crypto/key_types.hpp>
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

// Where a linked journal entry stands: its sequence number and the content_hash of the record
// it follows, the previous entry's container or, for entry 0, the sealed full state.
struct JournalLink {
    std::uint64_t seq = 0;
    crypto::Digest previous{};

    static constexpr auto fields() { return std::tuple{&JournalLink::seq, &JournalLink::previous}; }
    bool operator==(const JournalLink&) const = default;
};

struct JournalEntry {
    std::optional<JournalLink> link;  // none for an entry of the unlinked form
    StateDelta delta;

    bool operator==(const JournalEntry&) const = default;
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

// The container of the disk's next journal entry: number journal_counter, linked to
// journal_tip, over the stored full state stored_state_hash names.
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

// An entry of the journal that follows the disk's stored full state (stored_state_hash,
// journal_generation), opened with the disk's state key: in the linked form, else in the
// unlinked one. Where it stands is not checked here.
[[nodiscard]] std::expected<JournalEntry, CoreError> open_journal_entry(
    std::span<const std::uint8_t> bytes, const OpenDisk& disk);

}  // namespace velmora::state
