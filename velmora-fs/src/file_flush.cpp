#include <algorithm>
#include <functional>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/state/file_completion.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/run_on_this_thread.hpp>

#include "handle_table.hpp"
#include "streamed_content.hpp"
#include "tree_places.hpp"

namespace velmora::fs {

namespace {

// Whether every byte up to the announced length was written through the handle.
bool announced_length_written(const OpenFile& file) {
    return file.declared_len && covers_start_to(file.dirty, *file.declared_len);
}

// Stages changed content: loaded content whole, unless its size is past the stream threshold
// (a length set far out): that streams, so its zeros never fill memory. Streamed content is
// read from the disk again after it is staged.
Task<std::expected<void, state::CoreError>> stage(FsState& fs, const std::string& path,
                                                  FileContent& content, bool complete) {
    if (auto* loaded = std::get_if<Loaded>(&content.bytes)) {
        if (loaded->size > stream_threshold(fs)) {
            content.bytes = stream_of_loaded(fs, path, std::move(*loaded));
        } else {
            const auto staged =
                co_await engine::stage_file_content(fs.disk, path, full_content(*loaded), complete);
            if (staged) loaded->changed = false;
            co_return staged;
        }
    }
    auto staged = co_await stage_streamed(fs, path, std::get<Streamed>(content.bytes), complete);
    // The stored node now holds it all: dropping the stream frees its tail and lets the
    // release and the orphan scan run while the file stays open.
    if (staged) content.bytes = NotLoaded{};
    co_return staged;
}

// Whether a closed file's content waits for another try after its staging failed.
bool retry_due(const FsState& fs) {
    return std::ranges::any_of(fs.unstaged_files, [](const auto& waiting) {
        return waiting.second->waiting == Waiting::Retry;
    });
}

using WaitingFilter = std::function<bool(const std::string& path, const FileContent& content)>;

// Stages the waiting contents the filter takes.
Task<FsResult<void>> stage_waiting(FsState& fs, WaitingFilter takes) {
    std::optional<FsError> first_failure;
    for (auto waiting = fs.unstaged_files.begin(); waiting != fs.unstaged_files.end();) {
        const std::string path = waiting->first;
        const std::shared_ptr<FileContent> content = waiting->second;
        if (!takes(path, *content)) {
            ++waiting;
            continue;
        }
        if (!holds_unstaged_changes(*content) || !fs.disk.fat.resolve_path_node(path)) {
            waiting = fs.unstaged_files.erase(waiting);
            continue;
        }
        const auto staged = co_await stage(fs, path, *content, content->finish_due);
        if (!staged) {
            if (!first_failure) first_failure = FsError::from_core(staged.error());
            content->waiting = Waiting::Retry;
            ++waiting;
            continue;
        }
        content->finish_due = false;
        waiting = fs.unstaged_files.erase(waiting);
    }
    if (first_failure) co_return std::unexpected(*first_failure);
    co_return FsResult<void>{};
}

// Whether `other` changed the content after `file` last did (ever, when `file` changed nothing).
bool changed_since(const OpenFile& other, const OpenFile& file) {
    if (!other.modified) return false;
    if (!file.modified) return true;
    return other.last_write && file.last_write && *other.last_write > *file.last_write;
}

bool held_by_another_handle(const FsState& fs, const FileContent& content) {
    for (const auto& [id, file] : fs.handles) {
        if (file.content.get() == &content) return true;
    }
    return false;
}

}  // namespace

Task<FsResult<bool>> fs_flush(FsState& fs, std::uint64_t id) {
    OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) co_return fs_failure(FsError::Kind::InvalidHandle);
    bool staged_now = false;
    if (holds_unstaged_changes(*file->content)) {
        const std::shared_ptr<FileContent> content = file->content;
        const std::string path = file->path;
        const auto staged = co_await stage(fs, path, *content, announced_length_written(*file));
        if (!staged) co_return core_failure(staged.error());
        staged_now = true;
    }
    if (retry_due(fs)) {
        (void)co_await stage_waiting(fs, [](const std::string&, const FileContent& content) {
            return content.waiting == Waiting::Retry;
        });
    }
    co_return staged_now;
}

void fs_complete_synced(FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr || file->version || fs.read_only || file->content->detached ||
        holds_unstaged_changes(*file->content))
        return;
    (void)state::finish_file_node(fs.disk, file->path);
}

bool flush_has_work(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    return file == nullptr || holds_unstaged_changes(*file->content) || retry_due(fs);
}

bool content_left_to_its_writer(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return false;
    return std::ranges::any_of(fs.handles, [&](const auto& open) {
        const auto& [other_id, other] = open;
        return other_id != id && other.content == file->content && !other.cleaned_up &&
               changed_since(other, *file);
    });
}

bool flush_is_small(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr || retry_due(fs)) return false;
    const auto* loaded = std::get_if<Loaded>(&file->content->bytes);
    return loaded != nullptr && loaded->size <= state::chunker_params(fs.disk).min_size;
}

FsResult<bool> fs_flush_op(FsState& fs, std::uint64_t id) {
    return run_on_this_thread(fs_flush(fs, id));
}

Task<FsResult<bool>> fs_close(FsState& fs, std::uint64_t id) {
    FsResult<bool> flushed = false;
    if (!content_left_to_its_writer(fs, id)) flushed = co_await fs_flush(fs, id);
    const auto entry = fs.handles.find(id);
    if (entry == fs.handles.end()) co_return flushed;
    const std::shared_ptr<FileContent> content = entry->second.content;
    const std::string path = entry->second.path;
    const bool finish = (entry->second.modified || entry->second.created || content->finish_due) &&
                        !entry->second.version && !fs.read_only;
    fs.handles.erase(entry);
    if (content->detached) co_return flushed;
    if (holds_unstaged_changes(*content)) {
        content->finish_due = content->finish_due || finish;
        if (!held_by_another_handle(fs, *content)) {
            content->waiting = Waiting::Retry;
            fs.unstaged_files.insert_or_assign(path, content);
        }
        co_return flushed;
    }
    if (finish) {
        (void)state::finish_file_node(fs.disk, path);
        content->finish_due = false;
    }
    co_return flushed;
}

FsResult<bool> fs_close_op(FsState& fs, std::uint64_t id) {
    return run_on_this_thread(fs_close(fs, id));
}

namespace {

// A handle its program closed whose close has not come yet: its cleanup may have left the
// staging to that close.
bool closing_with_changes(const FsState& fs, std::uint64_t id, const OpenFile& file) {
    return file.cleaned_up && !file.version && !file.content->detached &&
           holds_unstaged_changes(*file.content) && !content_left_to_its_writer(fs, id);
}

}  // namespace

bool closed_files_unstaged(const FsState& fs) {
    return !fs.unstaged_files.empty() || std::ranges::any_of(fs.handles, [&](const auto& open) {
        return closing_with_changes(fs, open.first, open.second);
    });
}

Task<FsResult<void>> fs_stage_unstaged(FsState& fs) {
    FsResult<void> staged =
        co_await stage_waiting(fs, [](const std::string&, const FileContent&) { return true; });
    std::vector<std::uint64_t> closing;
    for (const auto& [id, file] : fs.handles) {
        if (closing_with_changes(fs, id, file)) closing.push_back(id);
    }
    for (const std::uint64_t id : closing) {
        auto flushed = co_await fs_flush(fs, id);
        if (!flushed && staged) staged = std::unexpected(flushed.error());
        // Its program is done with it: what it wrote is the file, as its close will say.
        if (flushed) fs_complete_synced(fs, id);
    }
    co_return staged;
}

Task<FsResult<void>> fs_stage_unstaged_below(FsState& fs, std::string_view path) {
    const TreePlace place = place_of(fs, path);
    FsResult<void> staged =
        co_await stage_waiting(fs, [&](const std::string& waiting, const FileContent&) {
            return part_below(fs, place, waiting).has_value();
        });
    // A closed file's content that an open took over since (the removal's own) goes too.
    for (const auto& [id, part] : occupants_of(fs, place).handles) {
        const std::shared_ptr<FileContent> content = fs.handles.at(id).content;
        const std::string open_path = fs.handles.at(id).path;
        if (!content->finish_due || !holds_unstaged_changes(*content)) continue;
        if (auto kept = co_await stage(fs, open_path, *content, true); !kept) {
            if (staged) staged = core_failure(kept.error());
            continue;
        }
        content->finish_due = false;
    }
    co_return staged;
}

}  // namespace velmora::fs
