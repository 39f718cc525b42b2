/*
 * Keeps a mutex-guarded set of path strings; a path counts as issued only on an exact match.
 */
#include <velmora/app/issued_paths.hpp>

namespace velmora::app {

void IssuedPaths::issue(std::string path) {
    const std::lock_guard lock(mutex_);
    paths_.insert(std::move(path));
}

bool IssuedPaths::issued(std::string_view path) const {
    const std::lock_guard lock(mutex_);
    return paths_.contains(path);
}

}  // namespace velmora::app
