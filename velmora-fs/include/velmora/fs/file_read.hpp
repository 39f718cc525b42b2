#pragma once
// fs_read: the complete read through one handle, served under the FsState lock. The drive runs it
// for handles on kept versions (prepare_read answers ThroughLayer); it serves every other kind of
// handle as well. Content held in memory is copied out; content in the disk is read from the file's
// stored node, or from the kept version's node, waiting for the storages with the lock held.
//
// A read at or past the end gives no bytes. Failures: InvalidHandle; Core with the file-table error
// when the path no longer names a file; Core "versione del file non trovata" when the version is no
// longer kept; Core with the engine's error when a chunk cannot be loaded (no partial bytes).
// Nothing of the state changes.

#include <cstdint>
#include <vector>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

[[nodiscard]] Task<FsResult<std::vector<std::uint8_t>>> fs_read(FsState& fs, std::uint64_t id,
                                                                std::uint64_t offset,
                                                                std::uint64_t length);

}  // namespace velmora::fs
