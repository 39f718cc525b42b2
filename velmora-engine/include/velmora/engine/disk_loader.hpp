#pragma once
// Loading a stored disk: its root key (disk_keys.hpp), its full state, then its journal
// entries 0, 1, 2 ... that follow that state applied in order, and finally the placement
// realignment (placement_realignment.hpp). The engine then attaches the local folders and
// overlays the local state file. The state witness (state_witness.hpp) read beside the state
// goes with the disk when it names that state.
//
// The replay stops at the first entry that is missing, and also at one that is present but
// does not open (another key, another state, damage); later entries are not applied. The
// disk then continues its journal at that number, and a stop at a present entry makes the next
// commit a full state, so nothing is ever written after an entry a reader cannot pass. A stop
// at entry 0 also sets journal_unreadable: that full state removes the journal before its put.
//
// A store that serves the journal otherwise than it was written is refused with JournalAltered,
// so the disk never opens a history it did not have: a linked entry (disk_state_sealing.hpp)
// whose number is not its place or whose link names a record of this journal other than the
// entry applied before it (reordered, served twice, renumbered), an unlinked entry after a
// linked one, and an entry of the journal among those read past the stop (in its batch, or in
// the next batch when the stop ends one): a hole. Unlinked entries, of earlier releases, are
// bound to their place by nothing; the newest entries dropped whole leave no trace in the
// journal itself.
//
// Two devices that followed one state may both journal over it from the same number on, and
// the store keeps, at each number, the entry put last: a mix of two chains. An entry at its own
// place whose link names no record read (the state, the entries of the batches read) is the
// other writer's: the journal read ends there, whatever follows it, and the next commit is a
// full state (as at a stop). The disk opens with the state and the one chain up to that entry;
// each writer's later save finds the other's entries (journal_moved_on) and follows them.
//
// The journal's entries are read in batches of kJournalReadsInFlight, read together as tasks of
// the calling task's executor (bounded_stream.hpp) and applied once the whole batch is in, so a
// few reads go past the journal's end and none outlives the load. The first batch is asked in
// one round with the key material, the full state and its witness, since no name among them
// depends on what another holds: a disk whose journal fits one batch opens in one round of the
// store's latency. The rest runs inside the calling task. The disk is owned by the load until
// it is returned, so nothing is locked. The master key is released when the load ends; the root
// key lives on in the disk.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// A quarter of the longest journal a disk keeps before a full state (kMaxJournalDeltas): a full
// journal is read in four rounds of the store's latency.
inline constexpr std::size_t kJournalReadsInFlight = 16;

// Fails with the error of derive_disk_key; Storage for any error reading the full state
// (NotFound included) or for an error other than NotFound reading a journal entry; the
// opening and decoding errors of the full state; JournalAltered. Realignment failures are only
// logged.
[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> load_disk_from_store(
    crypto::LockedKey master_key, DiskId disk_id, std::shared_ptr<storage::BlobStore> store,
    state::BackendList backends, std::uint8_t data_count, std::uint8_t parity_count,
    Realignment realignment = Realignment::Stored);

// Which of the entries a device stored since it last read its journal journal_moved_on reads
// back: every one, or only the newest. A journal entry's save, paid on every fsync, reads the
// newest; an entry of the other device's over an older one is then found by that device's next
// save (it finds this device's entry past its own), or at the latest by this device's next whole
// state, which reads them all.
enum class OwnEntries { Newest, All };

// Whether another device journaled over the state `disk` follows, or stored a full state, since
// `disk` last read or wrote that journal: the store holds an entry that opens at `disk`'s
// journal counter, or another record, or none, in place of an entry `disk` stored since then
// (own_journal_entries, those `checked`). One round of reads of those entries, one after another
// from a store of this computer (BlobStore::is_local); a read that fails other than NotFound
// tells nothing, and the answer is false.
[[nodiscard]] Task<bool> journal_moved_on(const state::OpenDisk& disk, OwnEntries checked);

// The disk as its record store holds it now, when another device has stored more than `disk`
// follows: a later generation, or entries of the same generation that journal_moved_on
// finds. Read with the disk's root key, store and back ends, its journal replayed, not
// realigned. None when the store holds nothing newer, or no full state that can be read and
// opened (the write that follows then meets the store as before). The state `disk` stored or
// loaded last, known by the store's version tag, or on a store without tags by its witness still
// standing (state_witness.hpp), or else by its bytes' hash, is neither opened nor decoded: only
// journal_moved_on is asked. Fails with Storage
// for an error other than NotFound reading a journal entry, and with JournalAltered.
[[nodiscard]] Task<std::expected<std::optional<state::OpenDisk>, state::CoreError>>
load_newer_stored_state(const state::OpenDisk& disk);

}  // namespace velmora::engine
