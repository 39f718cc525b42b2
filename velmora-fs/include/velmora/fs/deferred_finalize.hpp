#pragma once
// Deferred finalisation of a mounted disk: freeing what nothing references any more, left to a
// background step of the mount (its worker's finalise point and the unmount sequence, once no
// chunk is pending upload). It is the engine's release of unreferenced data
// (engine::release_unreferenced): kept versions of inodes nothing holds are pruned, placement
// entries of chunks that neither the tree, the trash, a snapshot nor a kept version refers to
// are removed, unreachable file-table nodes are collected, the whole state is stored, and only
// then are the freed chunks' fragments deleted from the storages.
//
// The sweep waits (nothing is freed, the report is empty) while a read-only view of a past
// state of the same disk is open (a snapshot or a stored version, fs_state_new_read_only): the
// view reads chunks that only its own past file table names, which the live disk cannot see.
// It waits too while a file being written streams its content (engine::content_writes_open):
// its chunks are named by no node until its flush. A later finalise point does the work. A read-only state never
// sweeps.
//
// Under the FsState lock for the whole call, the store and the deletions included. Fails only
// with the engine's error (the commit of the released state), as Core.

#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

[[nodiscard]] Task<FsResult<engine::GcReport>> fs_deferred_finalize(FsState& fs);

}  // namespace velmora::fs
