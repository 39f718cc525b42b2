/*
 * Applies writes and length changes to the content that the handles of a file share. A write that
 * fits into loaded or discarded content is finished at once by fs_write_held; others go on in
 * fs_write, which loads the stored content, turns it into a stream if the write would end past the
 * threshold, and then writes. Refusals and size limits are checked before the content is changed,
 * and the handle is marked as modified only once the change is in. Streaming work that a write
 * leaves due is found with unsettled_content and carried out by fs_settle_op.
 */
#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <velmora/engine/file_reading.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/types/run_on_this_thread.hpp>

#include "handle_table.hpp"
#include "streamed_content.hpp"

namespace velmora::fs {

namespace {

// A file's node names one chunk for every piece of at most chunk_max bytes, and the state holds
// and saves each node whole: past this many pieces a file's node alone outgrows the state.
constexpr std::uint64_t kMostFilePieces = std::uint64_t{1} << 16;

// The end of a change from `offset` over `length` bytes, when the state can hold it.
std::optional<std::uint64_t> bounded_end(const FsState& fs, std::uint64_t offset,
                                         std::uint64_t length) {
    // Compared by subtraction because offset + length could wrap around. With an offset 10 below
    // the largest value, a length of 10 passes this test and 11 does not.
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    const std::uint64_t end = offset + length;
    // Both limits apply, and an end exactly on either of them is still allowed.
    if (end > fs.max_file_size || end > kMostFilePieces * fs.disk.chunk_max) return std::nullopt;
    return end;
}

// The refusals a change meets before anything is looked at in the handle's content.
std::optional<FsError> refusal(const FsState& fs, const OpenFile* file) {
    // The order decides the answer: a read-only state reports ReadOnlyPath even for an id that
    // does not exist.
    if (fs.read_only) return FsError(FsError::Kind::ReadOnlyPath);
    if (file == nullptr) return FsError(FsError::Kind::InvalidHandle);
    if (file->version) return FsError(FsError::Kind::ReadOnlyPath);
    return std::nullopt;
}

// Whether the content's held bytes could be made `size` long; they stay as they were when not.
bool hold_bytes_to(Loaded& content, std::uint64_t size) {
    // This only ever grows the bytes. The added ones are zeros, which fills the gap when a write
    // starts beyond what is held: with 10 bytes held, a write from 20 to 25 leaves zeros at 10 to
    // 19.
    if (content.data.size() >= size) return true;
    try {
        content.data.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Writes into loaded content; false when its bytes cannot be held.
bool write_loaded(Loaded& content, std::uint64_t offset, std::span<const std::uint8_t> data,
                  std::uint64_t end) {
    if (!data.empty() && !hold_bytes_to(content, end)) return false;
    if (!data.empty()) {
        std::ranges::copy(data, content.data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // The size can be ahead of the bytes held, since fs_set_len raises it without adding any, so a
    // write must not lower it: with size 100, a write ending at 40 leaves 100.
    content.size = std::max(content.size, end);
    content.changed = true;
    return true;
}

// Loaded content that a write to `end` would make larger than the threshold streams from then
// on, before the write, so that not even a far write fills memory with zeros.
void stream_when_large(FsState& fs, const OpenFile& file, std::uint64_t end) {
    auto* loaded = std::get_if<Loaded>(&file.content->bytes);
    // An end equal to the threshold stays loaded, the same limit that fs_write_held uses.
    if (loaded == nullptr || end <= stream_threshold(fs)) return;
    // The assignment replaces the Loaded that the pointer refers to, so code after this call has
    // to ask the variant again for its form.
    file.content->bytes = stream_of_loaded(fs, file.path, std::move(*loaded));
}

// Marks the handle after a change. copies_in_progress later reads last_write to tell whether a
// file is still being written, and only writable handles move the state's own last change.
void note_change(FsState& fs, OpenFile& file, std::string_view operation) {
    const auto now = MonotonicClock::now();
    file.modified = true;
    file.last_write = now;
    file.last_op = operation;
    if (file.writable) {
        fs.last_change = now;
        fs.last_changed_path = file.path;
    }
}

// What every write records once its bytes are in.
void record_write(FsState& fs, OpenFile& file, std::uint64_t offset, std::uint64_t length) {
    note_change(fs, file, "write");
    merge_dirty_ranges(file.dirty, offset, length);
    next_file_time(fs, file.path);
}

}  // namespace

// Brings content that is not loaded into memory, or into a stream when the stored node is larger
// than the threshold. Content in any other form is left alone, so calling this again costs nothing
// and cannot overwrite changes already held.
Task<FsResult<void>> fs_load_content(FsState& fs, std::uint64_t id) {
    OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) co_return fs_failure(FsError::Kind::InvalidHandle);
    if (!std::holds_alternative<NotLoaded>(file->content->bytes)) co_return FsResult<void>{};
    // The content and the path are taken out of the handle because the steps below can suspend,
    // and the entry may be gone when they resume.
    const std::shared_ptr<FileContent> content = file->content;
    const std::string path = file->path;
    const auto node = fs.disk.fat.resolve_path_node(path);
    // A failed lookup is not reported here; the read below then decides the outcome.
    if (node && (*node)->size > stream_threshold(fs)) {
        auto streamed = co_await stream_of_stored(fs, path, **node);
        if (!streamed) co_return std::unexpected(streamed.error());
        content->bytes = std::move(*streamed);
        co_return FsResult<void>{};
    }
    auto stored = co_await engine::read_file_content(fs.disk, path);
    if (!stored) co_return core_failure(std::move(stored.error()));
    const std::uint64_t size = stored->size();
    content->bytes = Loaded{.data = std::move(*stored), .size = size, .changed = false};
    co_return FsResult<void>{};
}

// Tries to finish a write without suspending. An empty optional is not a failure: it means that
// nothing was changed and that fs_write must take the longer way, where the checks are repeated
// and a refusal gets its error. A filled one is final, even when it holds an error.
std::optional<FsResult<std::uint64_t>> fs_write_held(FsState& fs, std::uint64_t id,
                                                     std::uint64_t offset,
                                                     std::span<const std::uint8_t> data) {
    OpenFile* file = find_open_file(fs, id);
    if (refusal(fs, file)) return std::nullopt;
    const auto end = bounded_end(fs, offset, data.size());
    if (!end) return std::nullopt;
    if (auto* discarded = std::get_if<Discarded>(&file->content->bytes)) {
        // Discarded content keeps no bytes, so the write moves only its size and leaves no
        // modification marks, yet it is reported as fully written.
        discarded->size = std::max(discarded->size, *end);
        return data.size();
    }
    auto* loaded = std::get_if<Loaded>(&file->content->bytes);
    if (loaded == nullptr || *end > stream_threshold(fs)) return std::nullopt;
    if (!write_loaded(*loaded, offset, data, *end)) return fs_failure(FsError::Kind::TooLarge);
    record_write(fs, *file, offset, data.size());
    return data.size();
}

Task<FsResult<std::uint64_t>> fs_write(FsState& fs, std::uint64_t id, std::uint64_t offset,
                                       std::span<const std::uint8_t> data, Settle settle) {
    // What goes on past this line is a refused or oversized write, content not yet loaded, a
    // stream, or a write that would end past the threshold.
    if (auto held = fs_write_held(fs, id, offset, data)) co_return std::move(*held);
    if (auto refused = refusal(fs, find_open_file(fs, id))) co_return std::unexpected(*refused);
    const auto end = bounded_end(fs, offset, data.size());
    if (!end) co_return fs_failure(FsError::Kind::TooLarge);
    if (auto loaded = co_await fs_load_content(fs, id); !loaded) {
        co_return std::unexpected(loaded.error());
    }
    OpenFile* file = find_open_file(fs, id);
    // The share keeps the content alive while streamed_write is suspended.
    const std::shared_ptr<FileContent> held = file->content;
    // Has to come before the variant is examined, since it may turn the loaded content into a
    // stream.
    stream_when_large(fs, *file, *end);
    if (auto* streamed = std::get_if<Streamed>(&held->bytes)) {
        if (auto written = co_await streamed_write(fs, *streamed, offset, data, settle); !written) {
            co_return std::unexpected(written.error());
        }
    } else if (!write_loaded(std::get<Loaded>(held->bytes), offset, data, *end)) {
        co_return fs_failure(FsError::Kind::TooLarge);
    }
    file = find_open_file(fs, id);
    record_write(fs, *file, offset, data.size());
    co_return data.size();
}

// Blocks the calling thread until the write has ended, so the caller's buffer has to live only for
// the length of this call.
FsResult<std::uint64_t> fs_write_op(FsState& fs, std::uint64_t id, std::uint64_t offset,
                                    std::span<const std::uint8_t> data, Settle settle) {
    return run_on_this_thread(fs_write(fs, id, offset, data, settle));
}

// The pointer is weak so that settling still due does not by itself keep the content of a closed
// file alive. It is empty when the handle is unknown or nothing is due.
std::weak_ptr<FileContent> unsettled_content(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return {};
    const auto* streamed = std::get_if<Streamed>(&file->content->bytes);
    if (streamed == nullptr || !streamed->settle_due) return {};
    return file->content;
}

void fs_settle_op(FsState& fs, FileContent& content) {
    auto* streamed = std::get_if<Streamed>(&content.bytes);
    // Tested again because the content may have been settled, or have changed its form, since
    // unsettled_content answered.
    if (streamed == nullptr || !streamed->settle_due) return;
    run_on_this_thread(settle_streamed(fs, *streamed));
}

Task<FsResult<void>> fs_set_len(FsState& fs, std::uint64_t id, std::uint64_t length) {
    if (auto refused = refusal(fs, find_open_file(fs, id))) co_return std::unexpected(*refused);
    OpenFile* file = find_open_file(fs, id);
    // An unchanged length succeeds without loading the content or marking the handle as modified.
    if (current_size(*file) == length) co_return FsResult<void>{};
    if (!bounded_end(fs, 0, length)) co_return fs_failure(FsError::Kind::TooLarge);
    if (auto* discarded = std::get_if<Discarded>(&file->content->bytes)) {
        discarded->size = length;
        co_return FsResult<void>{};
    }
    if (auto loaded = co_await fs_load_content(fs, id); !loaded) {
        co_return std::unexpected(loaded.error());
    }
    file = find_open_file(fs, id);
    const std::shared_ptr<FileContent> held = file->content;
    if (auto* streamed = std::get_if<Streamed>(&held->bytes)) {
        if (auto set = co_await streamed_set_len(fs, *streamed, length); !set) {
            co_return std::unexpected(set.error());
        }
    } else {
        auto& content = std::get<Loaded>(held->bytes);
        // Shrinking cuts the held bytes at once, while growing raises only the size and takes no
        // memory. From 10 held bytes, a length of 4 keeps 4; a later length of 8 still holds 4
        // with size 8, so the bytes cut off do not come back.
        if (content.data.size() > length) content.data.resize(length);
        content.size = length;
        content.changed = true;
    }
    file = find_open_file(fs, id);
    note_change(fs, *file, "set_len");
    file->declared_len = length;
    next_file_time(fs, file->path);
    co_return FsResult<void>{};
}

}  // namespace velmora::fs
