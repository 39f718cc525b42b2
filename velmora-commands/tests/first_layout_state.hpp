/*
 * Rebuilds an open disk's state in the old record type, then encodes, seals and stores it by hand,
 * because the present sealing code would write the present format. The disk itself is only read.
 */
#pragma once
// A disk's state stored as the first release stored it: the first layout (DiskStateV1), sealed
// in container version 1, under the disk's state key in `store`. A mount finds such a disk in
// the previous format.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::commands::testing {

inline void store_first_layout(storage::BlobStore& store, const state::OpenDisk& disk) {
    const state::DiskState current = state::disk_state_of(disk);
    // `nodes` starts empty because its element type differs between the layouts; the loop below
    // fills it.
    state::DiskStateV1 old{.fat = {.nodes = {},
                                   .inodes = current.fat.inodes,
                                   .root = current.fat.root,
                                   .last_inode = current.fat.last_inode},
                           .placement = current.placement,
                           .trash = current.trash,
                           .snapshots = current.snapshots,
                           .inode_versions = current.inode_versions,
                           .last_change = current.last_change,
                           .chunk_keys_masked = current.chunk_keys_masked,
                           .next_snapshot_seq = current.next_snapshot_seq,
                           .size_history = current.size_history};
    for (const auto& [hash, node] : current.fat.nodes) {
        // The old layout holds plain folders, so each node must be one: `std::get` throws
        // `std::bad_variant_access` on any other alternative.
        old.fat.nodes.emplace(hash, std::get<state::Folder>(node));
    }
    const std::vector<std::uint8_t> plaintext = encode_record(old);
    const crypto::LockedKey key = state::derive_disk_state_key(*disk.root_key, disk.disk_id);
    // The container version, 1, goes both into the authenticated data here and into the blob's
    // encoding below; the two must agree or the blob will not open.
    const auto blob = crypto::aead_seal_committed(
        key.view(), crypto::content_nonce(plaintext),
        crypto::build_sealed_aad(crypto::labels::kDiskState, 1), plaintext);
    // A fatal assertion needs a function returning void, and it leaves only this function: the
    // calling test runs on after a failed put.
    ASSERT_TRUE(storage::testing::run_task(
        store.put(state::state_object_key(disk.disk_id), crypto::encode_sealed_blob(1, blob))));
}

}  // namespace velmora::commands::testing
