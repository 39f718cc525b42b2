#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <velmora/core/file_reading.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/path_times.hpp>

#include "handle_table.hpp"

namespace velmora::fs {

namespace {

// The end of a change from `offset` over `length` bytes, when the state can hold it.
std::optional<std::uint64_t> bounded_end(const FsState& fs, std::uint64_t offset,
                                         std::uint64_t length) {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return std::nullopt;
    const std::uint64_t end = offset + length;
    if (end > fs.max_file_size) return std::nullopt;
    return end;
}

// The refusals a change meets before anything is looked at in the handle's content.
std::optional<FsError> refusal(const FsState& fs, const OpenFile* file) {
    if (fs.read_only) return FsError(FsError::Kind::ReadOnlyPath);
    if (file == nullptr) return FsError(FsError::Kind::InvalidHandle);
    if (file->version) return FsError(FsError::Kind::ReadOnlyPath);
    return std::nullopt;
}

// Whether the content's held bytes could be made `size` long; they stay as they were when not.
bool hold_bytes_to(Loaded& content, std::uint64_t size) {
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

}  // namespace

Task<FsResult<void>> fs_load_content(FsState& fs, std::uint64_t id) {
    OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) co_return fs_failure(FsError::Kind::InvalidHandle);
    if (!std::holds_alternative<NotLoaded>(file->content->bytes)) co_return FsResult<void>{};
    auto stored = co_await core::read_file_content(fs.disk, file->path);
    if (!stored) co_return core_failure(std::move(stored.error()));
    const std::uint64_t size = stored->size();
    file->content->bytes = Loaded{.data = std::move(*stored), .size = size, .changed = false};
    co_return FsResult<void>{};
}

Task<FsResult<std::uint64_t>> fs_write(FsState& fs, std::uint64_t id, std::uint64_t offset,
                                       std::span<const std::uint8_t> data) {
    if (auto refused = refusal(fs, find_open_file(fs, id))) co_return std::unexpected(*refused);
    const auto end = bounded_end(fs, offset, data.size());
    if (!end) co_return fs_failure(FsError::Kind::TooLarge);
    OpenFile* file = find_open_file(fs, id);
    if (auto* discarded = std::get_if<Discarded>(&file->content->bytes)) {
        discarded->size = std::max(discarded->size, *end);
        co_return data.size();
    }
    if (auto loaded = co_await fs_load_content(fs, id); !loaded) {
        co_return std::unexpected(loaded.error());
    }
    file = find_open_file(fs, id);
    auto& content = std::get<Loaded>(file->content->bytes);
    if (!data.empty() && !hold_bytes_to(content, *end)) {
        co_return fs_failure(FsError::Kind::TooLarge);
    }
    note_change(fs, *file, "write");
    if (!data.empty()) {
        std::ranges::copy(data, content.data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    content.size = std::max(content.size, *end);
    content.changed = true;
    merge_dirty_ranges(file->dirty, offset, data.size());
    next_file_time(fs, file->path);
    co_return data.size();
}

Task<FsResult<void>> fs_set_len(FsState& fs, std::uint64_t id, std::uint64_t length) {
    if (auto refused = refusal(fs, find_open_file(fs, id))) co_return std::unexpected(*refused);
    OpenFile* file = find_open_file(fs, id);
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
    note_change(fs, *file, "set_len");
    auto& content = std::get<Loaded>(file->content->bytes);
    if (content.data.size() > length) content.data.resize(length);
    content.size = length;
    content.changed = true;
    file->declared_len = length;
    next_file_time(fs, file->path);
    co_return FsResult<void>{};
}

}  // namespace velmora::fs
