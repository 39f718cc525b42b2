/*
 * Reports the writable handles still in use in two lists, parted by kWritingWindowSeconds.
 * files_open_for_writing takes those whose last write is at least that old or that never wrote,
 * and open_handle_list takes those written to more recently. Both give one record per path, sorted
 * by path.
 */
#include <algorithm>
#include <map>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/writer_reports.hpp>
#include <velmora/state/noise_file.hpp>

#include "ascii_case.hpp"

namespace velmora::fs {

namespace {

std::string extension_of(std::string_view path) {
    // Cutting to the last name first keeps a folder's dot out: "/dir.d/name" has no extension.
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii_lowered(name.substr(dot + 1));
}

// Absent (never written) counts as smaller than any number.
std::optional<std::uint64_t> most_recent(std::optional<std::uint64_t> left,
                                         std::optional<std::uint64_t> right) {
    if (!left || !right) return std::nullopt;
    return std::min(*left, *right);
}

}  // namespace

std::vector<OpenForWriting> files_open_for_writing(const FsState& fs) {
    // The keys are views into the handles' own paths, valid because fs does not change here; they
    // are copied into the records.
    std::map<std::string_view, std::optional<std::uint64_t>> by_path;
    for (const auto& [id, file] : fs.handles) {
        if (!file.writable || file.cleaned_up || file.version) continue;
        std::optional<std::uint64_t> since;
        if (file.last_write) {
            since = whole_seconds_since(*file.last_write);
            if (*since < kWritingWindowSeconds) continue;
        }
        if (state::is_noise_file(file.path)) continue;
        const auto [entry, added] = by_path.try_emplace(file.path, since);
        // Several handles on a path merge into one record: 5 and 3 seconds give 3, while a handle
        // that never wrote makes the result absent.
        if (!added) entry->second = most_recent(entry->second, since);
    }
    std::vector<OpenForWriting> records;
    records.reserve(by_path.size());
    for (const auto& [path, since] : by_path) {
        records.push_back({.since_last_write = since,
                           .path = std::string(path),
                           .created_here = fs.created_paths.contains(path)});
    }
    return records;
}

std::vector<OpenHandleReport> open_handle_list(const FsState& fs) {
    std::vector<OpenHandleReport> records;
    for (const auto& [id, file] : fs.handles) {
        if (!file.writable || file.cleaned_up || !file.last_write) continue;
        const std::uint64_t since_write = whole_seconds_since(*file.last_write);
        if (since_write >= kWritingWindowSeconds) continue;
        records.push_back({.path = file.path,
                           .extension = extension_of(file.path),
                           .last_op = std::string(file.last_op.value_or("?")),
                           .size = current_size(file),
                           .since_last_write = since_write,
                           .since_open = whole_seconds_since(file.opened_at),
                           .cleaned_up = file.cleaned_up,
                           .noise = state::is_noise_file(file.path),
                           .writable = file.writable});
    }
    // Sorting brings equal paths together, as unique needs, and its stability lets the handle met
    // first in fs.handles supply the record that is kept.
    std::ranges::stable_sort(records, {}, &OpenHandleReport::path);
    const auto repeated = std::ranges::unique(records, {}, &OpenHandleReport::path);
    records.erase(repeated.begin(), repeated.end());
    return records;
}

}  // namespace velmora::fs
