#pragma once
// Unplaced chunks: chunks that a file of the live tree refers to while the disk's placement
// map has no entry for them yet (their fragments are not on the storages). Chunks that only
// the trash, file versions or snapshots refer to are not counted. Files are scanned in byte
// order of their paths and each file's chunks in content order.
//
// All operations run under the open disk's lock.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// Each unplaced chunk once, in first-seen order.
[[nodiscard]] std::vector<Hash> collect_unplaced_chunks(const OpenDisk& disk);
// The same chunks in the same order, each with the reference that first named it.
[[nodiscard]] std::vector<storage::ChunkRef> collect_unplaced_chunk_refs(const OpenDisk& disk);
[[nodiscard]] std::uint64_t unplaced_chunk_count(const OpenDisk& disk);

struct DropReport {
    std::vector<std::string> removed_paths;  // in byte order
    std::uint64_t lost_chunks = 0;

    bool operator==(const DropReport&) const = default;
};

// Takes out of the tree every file with an unplaced chunk that the chunk cache does not hold
// either (no copy anywhere), keeping its versions; sets full_state_due when it removes any.
// Fat when an unlink fails; the files removed before stay removed.
[[nodiscard]] std::expected<DropReport, CoreError> drop_unrecoverable_files(OpenDisk& disk);

}  // namespace velmora::state
