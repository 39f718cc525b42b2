/*
 * Openers add folders to a record they own together with the recorder, under its mutex, and a
 * reader gets a copy.
 */
#include <mutex>
#include <velmora/shell/testing/folder_open_recorder.hpp>

namespace velmora::shell::testing {

struct FolderOpenRecorder::Record {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;  // guarded by mutex
};

FolderOpenRecorder::FolderOpenRecorder() : record_(std::make_shared<Record>()) {}

FolderOpener FolderOpenRecorder::opener() const {
    // Captures the shared pointer and not the recorder, so an opener can be called after the
    // recorder is gone.
    return [record = record_](const std::filesystem::path& folder) {
        std::lock_guard lock(record->mutex);
        record->folders.push_back(folder);
    };
}

std::vector<std::filesystem::path> FolderOpenRecorder::folders() const {
    std::lock_guard lock(record_->mutex);
    return record_->folders;
}

}  // namespace velmora::shell::testing
