#pragma once
// OpenFile: one handle of the mounted drive, an entry of FsState::handles, from the open or
// create that made it until its close. FileContent: the bytes of one open file, shared by every
// handle on that file, so that what one handle writes the others read, and a flush through any
// of them stages everything written so far.
//
// Content not loaded lies in the disk; reads go through the engine. Loaded content holds the
// file's first bytes in memory and its length: the bytes past the end of `data` up to `size`
// are zeros, so growing a file allocates nothing until those bytes are written. Streamed
// content is a large file's: its first pieces already handed to the engine by a content
// stream (core/content_stream.hpp), only the bytes after them in memory (`tail`), zeros past
// those up to `size` (streamed_content.hpp); between the tail and the bytes after it may lie
// unchanged pieces that a change set aside and has not put back. Discarded content (thumbnail
// caches) keeps no bytes at all, only a size, and reads as zeros.
//
// Plain records, read and changed only by the holder of the FsState lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <velmora/engine/content_stream.hpp>
#include <velmora/fs/written_ranges.hpp>
#include <velmora/storage/chunker.hpp>

namespace velmora::fs {

using MonotonicClock = std::chrono::steady_clock;

struct NotLoaded {
    bool operator==(const NotLoaded&) const = default;
};

struct Loaded {
    std::vector<std::uint8_t> data;  // never longer than size
    std::uint64_t size = 0;
    bool changed = false;  // differs from what was last handed to the engine

    bool operator==(const Loaded&) const = default;
};

struct Streamed {
    std::shared_ptr<engine::ContentStream> stream;  // never null
    std::vector<std::uint8_t> tail;                 // the bytes from stream->end() on
    // How far the search for the tail's first cut has read; reset when the tail changes
    // otherwise than by bytes added at its end.
    storage::CutScan cut_scan;
    // While the stream holds pieces set aside by a change: the bytes after those pieces.
    std::vector<std::uint8_t> after_set_aside;
    std::uint64_t size = 0;  // at least stream->end() + tail.size()
    bool changed = false;
    // A write left its bytes in the tail for fs_settle_op to cut and hand on (Settle::Later).
    bool settle_due = false;

    bool operator==(const Streamed&) const = default;
};

struct Discarded {
    std::uint64_t size = 0;

    bool operator==(const Discarded&) const = default;
};

// How a closed file's content waits in FsState::unstaged_files: for another try after its
// staging failed, queued by a close that left its staging to a batch, or taken by the batch
// being staged (closed_file_batches.hpp).
enum class Waiting : std::uint8_t { Retry, Queued, Taken };

struct FileContent {
    std::variant<NotLoaded, Loaded, Streamed, Discarded> bytes;
    Waiting waiting = Waiting::Retry;  // meaningful only among unstaged_files
    // The file was deleted or replaced while open: nothing of this content reaches the disk.
    bool detached = false;
    // A modified handle was closed before the content could be staged: once a later flush
    // stages it, the file's node is marked complete as that close would have done.
    bool finish_due = false;
};

struct OpenFile {
    std::optional<std::uint64_t> declared_len;  // the last length set on the handle
    std::string path;                           // as opened; follows renames
    WrittenRanges dirty;                        // written through this handle
    std::optional<std::string> version;         // a kept version's id: read-only
    std::shared_ptr<FileContent> content;       // never null
    MonotonicClock::time_point opened_at;
    std::optional<MonotonicClock::time_point> last_write;  // last write or length change
    std::uint64_t size = 0;                                // the size seen at open
    std::optional<std::string_view> last_op;               // "write" or "set_len"
    bool modified = false;
    // Made by fs_create: its close completes the new file even when nothing was written.
    bool created = false;
    bool writable = false;
    bool cleaned_up = false;
};

// The handle's size now: the content's length when it is in memory, streamed or discarded, the
// size seen at open otherwise.
[[nodiscard]] std::uint64_t current_size(const OpenFile& file);

// Whether the content holds changes not yet handed to the engine in a staging of the file.
[[nodiscard]] bool holds_unstaged_changes(const FileContent& content);

// A file's whole content as the engine stores it: the loaded bytes, zeros up to its size.
[[nodiscard]] std::vector<std::uint8_t> full_content(const Loaded& loaded);

// How many bytes a read of `length` from `offset` gets from content of `size` bytes: none from
// at or past the end, the end sum saturating.
[[nodiscard]] std::uint64_t readable_length(std::uint64_t size, std::uint64_t offset,
                                            std::uint64_t length);

// A copy of what a read of `length` from `offset` gets from loaded content.
[[nodiscard]] std::vector<std::uint8_t> loaded_range(const Loaded& loaded, std::uint64_t offset,
                                                     std::uint64_t length);

}  // namespace velmora::fs
