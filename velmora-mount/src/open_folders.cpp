/*
 * Keeps one path per open folder, keyed by the context's address, so a context has to be removed
 * before its address can serve another.
 */
#include "open_folders.hpp"

namespace velmora::mount {
namespace {

bool at_or_below(std::string_view path, std::string_view base) {
    if (base == "/") return true;
    // The next character must be a slash: "/Docs" covers "/Docs/a" but not "/Docs2".
    return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

void OpenFolders::add(const DriveFileContext& folder, std::string path) {
    std::lock_guard lock(mutex_);
    paths_.insert_or_assign(&folder, std::move(path));
}

void OpenFolders::remove(const DriveFileContext& folder) {
    std::lock_guard lock(mutex_);
    paths_.erase(&folder);
}

std::string OpenFolders::path_of(const DriveFileContext& folder) const {
    std::lock_guard lock(mutex_);
    const auto found = paths_.find(&folder);
    return found == paths_.end() ? std::string("/") : found->second;
}

void OpenFolders::rename(std::string_view from, std::string_view to) {
    std::lock_guard lock(mutex_);
    for (auto& [folder, path] : paths_) {
        // Only the prefix changes: from "/a" to "/b/c", "/a/x" becomes "/b/c/x".
        if (from != "/" && at_or_below(path, from)) path.replace(0, from.size(), to);
    }
}

}  // namespace velmora::mount
