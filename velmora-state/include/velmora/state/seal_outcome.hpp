#pragma once
// SealOutcome: what sealing a disk's state hands to the record store and, after the store has
// answered with a StoreResult, to commit_change (disk_commit.hpp). Plain values; the record
// store handle is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/stored_lists.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_error.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct NothingToStore {};

struct JournalDeltaWrite {
    std::string key;  // journal_object_key of the disk and seq
    std::vector<std::uint8_t> bytes;
    std::uint64_t seq = 0;  // the journal counter used
    std::shared_ptr<storage::BlobStore> store;
    // Chunks whose staged copies may go once this write is stored: those whose placements
    // were recorded before it was sealed, and so are in it or in what the store already holds.
    std::vector<Hash> releases;
};

struct FullStateWrite {
    std::string key;  // state_object_key of the disk
    std::vector<std::uint8_t> bytes;
    std::string witness_key;            // state_witness_key of the disk
    std::vector<std::uint8_t> witness;  // the sealed witness of `bytes`
    std::string journal_prefix;         // the entries this state supersedes
    bool journal_first = false;         // remove them before the put (OpenDisk::journal_unreadable)
    FilePathMap tree;                   // the sealed tree, the next change baseline of a save point
    StoredLists lists;                  // the sealed trash and restore points
    std::uint64_t generation = 0;       // the journal generation this state starts
    bool save_point = false;            // write as a checkpoint of the store's history
    bool auto_point = false;            // record a size point once the save point is stored
    bool published = false;             // the storages hold everything, chunks included
    std::uint64_t due_reasons = 0;      // the disk's full_state_due.reasons_given() at the seal
    std::shared_ptr<storage::BlobStore> store;
    std::vector<Hash> releases;  // as in JournalDeltaWrite
};

using SealOutcome = std::variant<NothingToStore, JournalDeltaWrite, FullStateWrite>;

// The record store's answer to one write: Offline for the storage offline error, Failed (shown
// with the error's text) for any other.
struct StoreResult {
    enum class Kind : std::uint8_t { Stored, Offline, Failed };

    Kind kind = Kind::Stored;
    storage::StorageError error;  // Offline and Failed: what the store answered
    // A stored full state: the store's version tag of it, read right after the write, if any.
    std::optional<storage::VersionTag> state_tag;
    // A stored full state: content_hash of the witness the store took beside it, if any.
    std::optional<crypto::Digest> witness_hash;

    [[nodiscard]] static StoreResult stored() { return {}; }
    [[nodiscard]] static StoreResult of_error(storage::StorageError error) {
        const Kind kind =
            error.kind == storage::StorageErrorKind::Offline ? Kind::Offline : Kind::Failed;
        return {kind, std::move(error), std::nullopt, std::nullopt};
    }
    // The same outcome; the tag and the witness are marks of the record, not part of it.
    bool operator==(const StoreResult& other) const {
        return kind == other.kind && error == other.error;
    }
};

}  // namespace velmora::state
