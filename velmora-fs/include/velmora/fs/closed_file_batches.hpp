#pragma once
// Small closed files staged in batches, sealed and uploaded with the fs lock released, so that a
// program writing many small files does not wait at each close for its file's staging.
//
// A close that close_can_batch allows leaves its content among FsState::unstaged_files, queued
// (fs_close_to_batch). What a close promises stays as it was: a save stages every content still
// waiting before it seals the state, after waiting for the batch in flight. A stager takes the
// queued contents (take_closed_files), seals and uploads them through the batch's
// engine::ContentBatch with the lock released (its steps), then records each file's node under
// the lock again (record_closed_files), under the path its content waits by then: a rename
// meanwhile moved it. A content reopened, removed, changed or queued again meanwhile is left to
// whoever holds it now; one that the batch could not store waits for another try, as after a
// failed staging.
//
// One batch at a time: FsState::closed_files_in_flight is set from its taking to its recording.
// Everything here runs under the FsState lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <velmora/engine/content_batch.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// The most contents queued or taken at once; a close past it stages its file itself.
inline constexpr std::size_t kClosedFilesQueued = 32;

// Whether the handle's close may leave its staging to a batch: its content is in memory,
// changed, one piece (1 byte up to the chunker's minimum), not detached and held by no other
// handle; the handle is not on a kept version; the state is writable, its disk takes the file
// in batches (engine::batch_may_stage) and fewer than kClosedFilesQueued contents are queued or
// taken. A cleanup may then leave the content unstaged for the close.
[[nodiscard]] bool close_can_batch(const FsState& fs, std::uint64_t id);

// The close of a handle that close_can_batch allows: the handle removed, its content queued,
// its node to be marked complete when the handle changed the file. InvalidHandle for an
// unknown id.
[[nodiscard]] FsResult<void> fs_close_to_batch(FsState& fs, std::uint64_t id);

struct ClosedFileBatch {
    engine::ContentBatch content;
    std::vector<std::shared_ptr<FileContent>> files;  // in the order of the batch's contents
};

// The queued contents, at most kClosedFilesQueued, now taken; none while a batch is in flight
// or when none is queued. A queued content that no longer qualifies waits for a retry instead.
[[nodiscard]] std::optional<ClosedFileBatch> take_closed_files(FsState& fs);

// After the batch's upload step: each file whose content still waits as taken (so unchanged:
// only an open changes a content, and an open takes it out of the waiting ones) gets its node
// and stops waiting; when the upload or the node failed, it waits for a retry instead. Answers
// the upload's failure, or else the first node that could not be recorded.
[[nodiscard]] FsResult<void> record_closed_files(FsState& fs, ClosedFileBatch& batch);

}  // namespace velmora::fs
