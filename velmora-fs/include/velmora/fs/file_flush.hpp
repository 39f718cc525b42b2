#pragma once
// Flushing and closing. A flush hands the file's changed content to the engine, which cuts,
// seals and stages it and records the file's node (for streamed content, only what the stream
// has not staged yet: it waits for what is in flight); a close flushes once more, removes the
// handle and, for a file changed or created through the drive, marks its node complete.
//
// The content is shared by all handles of the file, so any handle's flush stages everything written
// through all of them. A staging failure keeps the bytes: the content stays changed, and when its
// last handle closes it waits in FsState::unstaged_files for the next flush, save or unmount
// (fs_stage_unstaged); the node is not marked complete until the content is staged. A content
// detached by a deletion or replacement stages nothing and completes nothing.
//
// Under the FsState lock; staging waits with it held. None of this seals or stores the disk state;
// the next commit does.

#include <cstdint>
#include <string_view>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// True when content was staged, false when there was nothing to stage. InvalidHandle for an unknown
// id; Core when the staging failed (the content stays changed). The node is recorded complete when
// the handle announced a length and wrote every byte of it. Contents of closed files whose staging
// failed are then staged again, their failures left for a later try.
[[nodiscard]] Task<FsResult<bool>> fs_flush(FsState& fs, std::uint64_t id);

// Whether fs_flush has anything to do for the handle: its content to stage, contents of closed
// files to try again, or an unknown id to answer. When it has not, fs_flush answers false at once,
// so a caller on another thread may skip the hop onto the task runtime.
[[nodiscard]] bool flush_has_work(const FsState& fs, std::uint64_t id);

// Whether fs_flush would stage only the handle's own content, held in memory and short enough to
// be one piece, with no contents of closed files to try again: one seal and the upload of its
// fragments, which the calling thread does sooner than a hop onto the task runtime and back.
[[nodiscard]] bool flush_is_small(const FsState& fs, std::uint64_t id);

// Whether a cleanup or close through the handle leaves the content to another open of the file:
// an open whose program has not closed it yet changed it since the handle last did, if ever.
// That program may be between a truncation and the bytes that follow it; staging the content
// then would let a save store the file cut short, losing the version it replaces. An earlier
// writer counts too: the kernel may send its close only after the truncation, and what it
// wrote is in the shared content, which the later writer's close stages. fs_close, and a save's
// flush of the handles their programs closed, stage nothing in that case; an fsync through any
// handle stages it all the same.
[[nodiscard]] bool content_left_to_its_writer(const FsState& fs, std::uint64_t id);

// fs_flush run to its end on the calling thread, which sleeps while the staging waits. Never call
// it from a thread that runs a task runtime.
[[nodiscard]] FsResult<bool> fs_flush_op(FsState& fs, std::uint64_t id);

// After an fsync through the handle has staged the file's content: that content is what its
// program counts on, so the node is marked complete as a close would mark it, and a crash before
// the close leaves the file in place rather than taken for a copy it cut off. Nothing for a
// version, a read-only state, a detached content or one with changes still unstaged.
void fs_complete_synced(FsState& fs, std::uint64_t id);

// The flush's result, failure included (false, nothing staged, when the content is left to its
// writer); the handle is removed whatever it was.
[[nodiscard]] Task<FsResult<bool>> fs_close(FsState& fs, std::uint64_t id);

// fs_close run to its end on the calling thread, as fs_flush_op runs fs_flush.
[[nodiscard]] FsResult<bool> fs_close_op(FsState& fs, std::uint64_t id);

// Stages every content waiting from closed files whose path still names a file (the others are
// dropped), those queued for a batch included, marking each node complete, then flushes each
// handle its program closed whose close has not come yet, marking its node complete as that
// close would; answers the first failure, the failed contents waiting for another try.
[[nodiscard]] Task<FsResult<void>> fs_stage_unstaged(FsState& fs);

// Whether fs_stage_unstaged has anything to stage: a content waiting from a closed file, or a
// handle its program closed whose close, which the cleanup left the staging to, has not come.
[[nodiscard]] bool closed_files_unstaged(const FsState& fs);

// fs_stage_unstaged for the closed files at or below the path (as tree_operations.hpp matches
// paths) only, those whose content an open took over since included: before a removal, so that
// the trash holds what they were closed with.
[[nodiscard]] Task<FsResult<void>> fs_stage_unstaged_below(FsState& fs, std::string_view path);

}  // namespace velmora::fs
