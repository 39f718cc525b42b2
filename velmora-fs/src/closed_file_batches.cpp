/*
 * Lets small closed files be stored together instead of one by one. A close that passes
 * close_can_batch moves its content from the handles to unstaged_files as Queued;
 * take_closed_files copies such contents into a batch and marks them Taken; record_closed_files
 * names the stored nodes and drops the entries. What cannot be batched or recorded becomes Retry,
 * which a later flush stages singly. One batch is out at a time, so each one taken must come back
 * to record_closed_files.
 */
#include <algorithm>
#include <velmora/fs/closed_file_batches.hpp>

#include "handle_table.hpp"

namespace velmora::fs {

namespace {

// The content in memory, changed and one piece, as a batch takes it; null otherwise.
const Loaded* batchable_bytes(const FsState& fs, const FileContent& content) {
    const auto* loaded = std::get_if<Loaded>(&content.bytes);
    if (loaded == nullptr || !loaded->changed || content.detached) return nullptr;
    // Up to the chunker's minimum size the content cannot be split, so one chunk holds it; empty
    // content is left to the ordinary close.
    const bool one_piece =
        loaded->size > 0 && loaded->size <= state::chunker_params(fs.disk).min_size;
    return one_piece ? loaded : nullptr;
}

std::size_t queued_or_taken(const FsState& fs) {
    return static_cast<std::size_t>(std::ranges::count_if(fs.unstaged_files, [](const auto& entry) {
        return entry.second->waiting != Waiting::Retry;
    }));
}

bool shared_with_another_handle(const FsState& fs, std::uint64_t id, const FileContent& content) {
    return std::ranges::any_of(fs.handles, [&](const auto& entry) {
        return entry.first != id && entry.second.content.get() == &content;
    });
}

}  // namespace

// To be asked before fs_close_to_batch, which itself checks nothing but the id. Content shared
// with another handle is refused, since that handle could go on changing it while it waits.
bool close_can_batch(const FsState& fs, std::uint64_t id) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr || file->version || fs.read_only) return false;
    return batchable_bytes(fs, *file->content) != nullptr &&
           !shared_with_another_handle(fs, id, *file->content) &&
           queued_or_taken(fs) < kClosedFilesQueued && engine::batch_may_stage(fs.disk, file->path);
}

FsResult<void> fs_close_to_batch(FsState& fs, std::uint64_t id) {
    const auto entry = fs.handles.find(id);
    if (entry == fs.handles.end()) return fs_failure(FsError::Kind::InvalidHandle);
    const std::shared_ptr<FileContent> content = entry->second.content;
    // Once due, finishing stays due: a handle that changed nothing must not cancel what an earlier
    // close left owing.
    content->finish_due = content->finish_due || entry->second.modified;
    content->waiting = Waiting::Queued;
    fs.unstaged_files.insert_or_assign(entry->second.path, content);
    fs.handles.erase(entry);
    return {};
}

std::optional<ClosedFileBatch> take_closed_files(FsState& fs) {
    if (fs.closed_files_in_flight) return std::nullopt;
    ClosedFileBatch batch{.content = engine::ContentBatch(fs.disk), .files = {}};
    for (const auto& [path, content] : fs.unstaged_files) {
        if (content->waiting != Waiting::Queued) continue;
        const Loaded* loaded = batchable_bytes(fs, *content);
        if (loaded == nullptr || !engine::batch_may_stage(fs.disk, path)) {
            // No longer fit for a batch: Retry hands it to the single staging and frees its place
            // in the queue count.
            content->waiting = Waiting::Retry;
            continue;
        }
        // Contents and files are added in step, because record_closed_files uses the position in
        // `files` as the index into the batch.
        batch.content.add(full_content(*loaded));
        content->waiting = Waiting::Taken;
        batch.files.push_back(content);
        if (batch.files.size() == kClosedFilesQueued) break;
    }
    if (batch.files.empty()) return std::nullopt;
    fs.closed_files_in_flight = true;
    return batch;
}

FsResult<void> record_closed_files(FsState& fs, ClosedFileBatch& batch) {
    fs.closed_files_in_flight = false;
    std::optional<FsError> failure;
    const auto uploaded = batch.content.finish_uploads(fs.disk);
    if (!uploaded) failure = FsError::from_core(uploaded.error());
    for (std::size_t index = 0; index < batch.files.size(); ++index) {
        FileContent& content = *batch.files[index];
        // Searched by content and not by path, so the node is recorded under the path the entry
        // has now.
        const auto waiting = std::ranges::find_if(
            fs.unstaged_files, [&](const auto& entry) { return entry.second.get() == &content; });
        // Still waiting as taken, the content is what the batch took: a change needs an open,
        // which takes the content out of the waiting ones.
        if (waiting == fs.unstaged_files.end() || content.waiting != Waiting::Taken) continue;
        // Set before the results are looked at, so that a failed upload or record leaves the entry
        // due for another try.
        content.waiting = Waiting::Retry;
        if (!uploaded) continue;
        const auto recorded =
            batch.content.record_node(fs.disk, index, waiting->first, content.finish_due);
        if (!recorded) {
            // The first failure is the one reported; the remaining files are still recorded.
            if (!failure) failure = FsError::from_core(recorded.error());
            continue;
        }
        std::get<Loaded>(content.bytes).changed = false;
        content.finish_due = false;
        fs.unstaged_files.erase(waiting);
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace velmora::fs
