#pragma once
// Open disks for the tests of the snapshot, version, trash and upload operations: an empty
// disk on an in-memory record store, and the hash of a file node as the table keys it.

#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::state::testing {

// Keys and id filled with fixed bytes; no pending full state, so tests see the flags that the
// operation under test sets.
inline OpenDisk empty_disk() {
    crypto::SymKey key;
    key.fill(0x5a);
    DiskId id;
    id.bytes.fill(0x11);
    OpenDisk disk = create_disk_handle(crypto::LockedKey(key), id,
                                       std::make_shared<storage::MemoryStore>(), {}, 4, 2);
    disk.full_state_due = false;
    return disk;
}

inline Hash node_hash(const FileNode& node) {
    return encode_map_canonical(FatNode(node));
}

}  // namespace velmora::state::testing
