#pragma once
// Writing and resizing through a handle. The first change of a file whose content lies in the
// disk takes it into the file's shared content (fs_load_content): a small file whole into memory,
// a large one as streamed content (streamed_content.hpp). Small content stays whole in memory and
// reaches the storages only when flushed (file_flush.hpp); content that grows past the stream
// threshold streams from then on, its settled pieces staged in the background while writes go
// on, a writer waiting for that staging when the state's write bounds are reached.
//
// A write or length change whose end overflows, or lies beyond FsState::max_file_size or 2^16 of
// the disk's largest pieces (256 GiB with 4 MiB pieces: what one file's node may list), fails with
// TooLarge before anything changes. Growing a file allocates nothing for its new length: the bytes
// past the written ones read as zeros until they are written, and a run of zeros is staged as one
// chunk named again, whatever its length.
//
// Under the FsState lock; loads and waits for staging hold it. Failures leave the handle and its
// content as they were; a streamed write also fails with Core when the stream's staging failed
// and its bound leaves no room.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// Makes sure the file's content is held (loaded or streamed): InvalidHandle for an unknown id,
// Core when the stored content cannot be read (the handle stays unloaded, so a later change tries
// again).
[[nodiscard]] Task<FsResult<void>> fs_load_content(FsState& fs, std::uint64_t id);

// When a streamed write cuts its bytes into pieces and hands the settled ones on: before it
// answers, or after, by fs_settle_op. Later lets a caller answer its writer first and cut while
// the writer's next write comes.
enum class Settle { Now, Later };

// Writes the bytes (borrowed until the task ends) at the offset, a gap before them reading as
// zeros; answers their count. ReadOnlyPath on a read-only state or a kept version. A discarded
// content only grows its size.
[[nodiscard]] Task<FsResult<std::uint64_t>> fs_write(FsState& fs, std::uint64_t id,
                                                     std::uint64_t offset,
                                                     std::span<const std::uint8_t> data,
                                                     Settle settle = Settle::Now);

// fs_write run to its end on the calling thread, which sleeps while the write waits; the tasks
// of its stream run on the state's write window's executor. Never call it from a thread that
// runs a task runtime.
[[nodiscard]] FsResult<std::uint64_t> fs_write_op(FsState& fs, std::uint64_t id,
                                                  std::uint64_t offset,
                                                  std::span<const std::uint8_t> data,
                                                  Settle settle = Settle::Now);

// The handle's content when a Settle::Later write left bytes in it to settle; null otherwise.
[[nodiscard]] std::weak_ptr<FileContent> unsettled_content(const FsState& fs, std::uint64_t id);

// Cuts and hands on what Settle::Later writes left in the content, on the calling thread as
// fs_write_op does; nothing when nothing is left to settle, whatever became of the content since.
void fs_settle_op(FsState& fs, FileContent& content);

// fs_write done at once when it needs no wait: the content is held whole in memory (loaded, or
// discarded) and stays under the stream threshold. Absent, nothing changed, when fs_write has to be
// awaited instead: content to load or to stream, or a write it refuses.
[[nodiscard]] std::optional<FsResult<std::uint64_t>> fs_write_held(
    FsState& fs, std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data);

// Cuts or extends the file to the length and records it as the handle's announced length. A length
// equal to the current size changes nothing (nothing is loaded). ReadOnlyPath as above.
[[nodiscard]] Task<FsResult<void>> fs_set_len(FsState& fs, std::uint64_t id, std::uint64_t length);

}  // namespace velmora::fs
