/*
 * Judges from the open handles and the last recorded change whether files are being written, and
 * counts content still to be stored. Time checks read the monotonic clock afresh at each call, and
 * nothing here changes the state. The writing test compares whole seconds, while the
 * changed-within test keeps nanoseconds.
 */
#include <algorithm>
#include <velmora/fs/activity.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::fs {

namespace {

bool is_writing(const OpenFile& file) {
    return file.writable && !file.cleaned_up && file.last_write &&
           whole_seconds_since(*file.last_write) < kWritingWindowSeconds;
}

bool less_than_ago(MonotonicClock::time_point when, std::uint64_t seconds,
                   std::uint32_t nanoseconds) {
    const auto window = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    return MonotonicClock::now() - when < window;
}

}  // namespace

// A time point ahead of now gives 0; cast without the clamp, a negative count would become a huge
// unsigned number.
std::uint64_t whole_seconds_since(MonotonicClock::time_point since) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(MonotonicClock::now() - since).count();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

std::uint64_t active_writer_count(const FsState& fs) {
    std::uint64_t writers = 0;
    for (const auto& [id, file] : fs.handles) writers += is_writing(file) ? 1 : 0;
    // Without a writing handle, a recent last_change still counts as one writer; two writing
    // handles give 2 whatever last_change says.
    if (writers > 0) return writers;
    const bool recent =
        fs.last_change && whole_seconds_since(*fs.last_change) < kWritingWindowSeconds;
    return recent ? 1 : 0;
}

bool changed_within(const FsState& fs, std::uint64_t seconds, std::uint32_t nanoseconds) {
    return fs.last_change && less_than_ago(*fs.last_change, seconds, nanoseconds);
}

std::optional<std::pair<std::string, std::uint64_t>> recent_change(const FsState& fs,
                                                                   std::uint64_t seconds,
                                                                   std::uint32_t nanoseconds) {
    if (!changed_within(fs, seconds, nanoseconds) || !fs.last_changed_path) return std::nullopt;
    // The clock is read again here, so a change 4.9999 s old that passed a 5 s check can be
    // reported as 5.
    return std::pair{*fs.last_changed_path, whole_seconds_since(*fs.last_change)};
}

bool find_unflushed_writer(const FsState& fs) {
    for (const auto& [id, file] : fs.handles) {
        if (!file.writable || file.cleaned_up || !file.declared_len) continue;
        // Looks at this handle's own ranges: with 100 bytes declared, [0, 60) written answers true
        // and [0, 100) does not.
        if (*file.declared_len > 0 && !covers_start_to(file.dirty, *file.declared_len)) {
            return true;
        }
    }
    return false;
}

std::uint64_t pending_upload_count(const FsState& fs) {
    return state::unplaced_chunk_count(fs.disk);
}

std::uint64_t unstored_closed_files(const FsState& fs) {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        fs.unstaged_files,
        [](const auto& entry) { return entry.second->waiting == Waiting::Retry; }));
}

}  // namespace velmora::fs
