#include "folder_usage.hpp"

#include <mutex>
#include <thread>

#include "folder_walk.hpp"

namespace velmora::storage {

struct FolderUsage::Reading {
    std::mutex mutex;
    std::optional<std::uint64_t> used;                        // guarded by mutex
    std::optional<std::chrono::steady_clock::time_point> at;  // guarded by mutex; of `used`
    bool walking = false;                                     // guarded by mutex
};

namespace {

std::uint64_t summed_sizes(const std::filesystem::path& folder) {
    std::uint64_t used = 0;
    walk_files(folder, [&](std::string_view, const std::filesystem::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_regular_file(error)) return;
        const std::uintmax_t size = entry.file_size(error);
        if (!error) used += size;
    });
    return used;
}

}  // namespace

FolderUsage::FolderUsage(std::filesystem::path folder, std::chrono::steady_clock::duration reuse)
    : folder_(std::move(folder)), reuse_(reuse), reading_(std::make_shared<Reading>()) {}

std::optional<std::uint64_t> FolderUsage::used_bytes() {
    walk_when_stale();
    const std::lock_guard guard(reading_->mutex);
    return reading_->used;
}

void FolderUsage::walk_when_stale() {
    {
        const std::lock_guard guard(reading_->mutex);
        const auto now = std::chrono::steady_clock::now();
        if (reading_->walking || (reading_->at && now - *reading_->at < reuse_)) return;
        reading_->walking = true;
    }
    std::thread([reading = reading_, folder = folder_] {
        const auto started = std::chrono::steady_clock::now();
        const std::uint64_t used = summed_sizes(folder);
        const std::lock_guard guard(reading->mutex);
        reading->used = used;
        reading->at = started;
        reading->walking = false;
    }).detach();
}

}  // namespace velmora::storage
