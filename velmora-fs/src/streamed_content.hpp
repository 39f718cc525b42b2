#pragma once
// Streamed content (open_file.hpp): the write path of a large file. Its settled pieces go to
// the file's content stream as the bytes arrive, so memory holds only the tail after them and
// what the stream has not kept yet; a writer that finds the state's write bounds reached waits
// for staging first. A change before the tail takes back the pieces whose cuts it may move
// (read back from the engine into the tail) and cuts them again, so the pieces stay those of
// cutting the whole content at once; the pieces after the change are read back one at a time
// only until the new cuts meet theirs, and the rest stay as they were.
//
// Under the FsState lock, waiting for staging and the storages with it held. Failures (Core)
// leave the content as it was: a staging failure of the stream, a piece that cannot be read
// back.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/fat_node.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// Content larger than this streams; smaller stays whole in memory (Loaded).
[[nodiscard]] std::uint64_t stream_threshold(const FsState& fs);

// The loaded content as streamed content of the file at the path, nothing handed in yet.
[[nodiscard]] Streamed stream_of_loaded(FsState& fs, const std::string& path, Loaded loaded);

// Streamed content of a stored file, its pieces up to the last cut a write at its end could
// move kept as they are and the rest read back into the tail.
[[nodiscard]] Task<FsResult<Streamed>> stream_of_stored(FsState& fs, const std::string& path,
                                                        const state::FileNode& node);

// With Settle::Later the bytes stay in the tail, and the content is marked for settle_streamed;
// a write that finds more than two of the largest pieces unsettled settles them itself, so the
// tail never holds more than that and one write.
[[nodiscard]] Task<FsResult<void>> streamed_write(FsState& fs, Streamed& content,
                                                  std::uint64_t offset,
                                                  std::span<const std::uint8_t> data,
                                                  Settle settle);
// Hands on the pieces of the tail that have settled, as every write does at its end.
[[nodiscard]] Task<void> settle_streamed(FsState& fs, Streamed& content);
[[nodiscard]] Task<FsResult<void>> streamed_set_len(FsState& fs, Streamed& content,
                                                    std::uint64_t length);

// What a read gets from the tail and the zeros after it; only for offset >= stream->end()
// with no pieces set aside.
[[nodiscard]] std::vector<std::uint8_t> tail_range(const Streamed& content, std::uint64_t offset,
                                                   std::uint64_t length);
// Any range: the pieces handed in are read back from the engine once kept.
[[nodiscard]] Task<FsResult<std::vector<std::uint8_t>>> streamed_read(FsState& fs,
                                                                      Streamed& content,
                                                                      std::uint64_t offset,
                                                                      std::uint64_t length);

// Records the file's node from the stream and the tail (engine::stage_streamed_content); the
// content is then no longer changed. The engine's error on failure, the content still changed.
[[nodiscard]] Task<std::expected<void, state::CoreError>> stage_streamed(FsState& fs,
                                                                         const std::string& path,
                                                                         Streamed& content,
                                                                         bool complete);

}  // namespace velmora::fs
