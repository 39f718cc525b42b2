#include <algorithm>
#include <velmora/shell/folder_opener.hpp>

#include "detached_start.hpp"

namespace velmora::shell {
namespace {

// The live recorders; guarded by open_recorders_mutex().
std::vector<FolderOpenRecorder*>& open_recorders() {
    static std::vector<FolderOpenRecorder*> list;
    return list;
}

std::mutex& open_recorders_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void open_folder(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(open_recorders_mutex());
        if (!open_recorders().empty()) {
            for (FolderOpenRecorder* recorder : open_recorders()) {
                std::lock_guard own(recorder->mutex_);
                recorder->folders_.push_back(folder);
            }
            return;
        }
    }
    // Nobody waits for a file manager: one that cannot start is not reported.
    (void)start_detached("xdg-open", folder.string());
}

FolderOpenRecorder::FolderOpenRecorder() {
    std::lock_guard lock(open_recorders_mutex());
    open_recorders().push_back(this);
}

FolderOpenRecorder::~FolderOpenRecorder() {
    std::lock_guard lock(open_recorders_mutex());
    std::erase(open_recorders(), this);
}

std::vector<std::filesystem::path> FolderOpenRecorder::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

}  // namespace velmora::shell
