#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <velmora/shell/folder_opener.hpp>

extern char** environ;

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

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir / program).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

void start_file_manager(const std::filesystem::path& folder) {
    if (!on_path("xdg-open")) return;
    std::string program = "xdg-open";
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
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
    start_file_manager(folder);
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
