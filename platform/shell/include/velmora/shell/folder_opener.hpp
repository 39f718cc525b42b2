#pragma once
// Shows a folder in the desktop's file manager, as Explorer is started on a drive: the request
// goes out and nothing waits for it; a file manager that is missing or fails to start is not
// reported (the user opens the folder by hand).
//
// On Linux "xdg-open" is started on the folder when it is on PATH, and the child is reaped on
// a thread of its own. While a FolderOpenRecorder lives the request goes to the recorders
// instead and nothing is started, which is how tests observe what was opened.
//
// Threads: open_folder and the recorders may be used from any thread.

#include <filesystem>
#include <mutex>
#include <vector>

namespace velmora::shell {

void open_folder(const std::filesystem::path& folder);

// Receives every folder opened while it lives, in order.
class FolderOpenRecorder {
  public:
    FolderOpenRecorder();
    ~FolderOpenRecorder();
    FolderOpenRecorder(const FolderOpenRecorder&) = delete;
    FolderOpenRecorder& operator=(const FolderOpenRecorder&) = delete;

    [[nodiscard]] std::vector<std::filesystem::path> folders() const;

  private:
    friend void open_folder(const std::filesystem::path&);

    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};

}  // namespace velmora::shell
