/*
 * Appends the disk's current stored size to its history, leaving out repeats and dropping the
 * oldest points beyond kMaxSizePoints.
 */
#include <velmora/state/disk_accounting.hpp>
#include <velmora/state/size_history.hpp>

namespace velmora::state {

void record_size_point(OpenDisk& disk, std::uint64_t at, std::uint64_t seq, std::string kind,
                       std::string title) {
    const std::uint64_t bytes = stored_bytes(disk);
    auto& history = disk.size_history;
    // A point with the same time and size as the last one is skipped, even if seq or title differ;
    // a "manual" point is always recorded.
    if (kind != "manual" && !history.empty() && history.back().at == at &&
        history.back().bytes == bytes) {
        return;
    }
    history.push_back({at, bytes, seq, std::move(kind), std::move(title)});
    if (history.size() > kMaxSizePoints) {
        history.erase(history.begin(),
                      history.begin() + static_cast<long>(history.size() - kMaxSizePoints));
    }
}

}  // namespace velmora::state
