#pragma once
// OpenFolders: the paths of the folder contexts open on one drive, as the file table spells
// them, so that a rename through any context moves every folder open at or below the renamed
// entry. Its mutex is taken inside the fs lock or alone, never the other way round.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "drive_context.hpp"

namespace velmora::mount {

class OpenFolders {
  public:
    void add(const DriveFileContext& folder, std::string path);
    void remove(const DriveFileContext& folder);
    // "/" for a context it does not hold.
    [[nodiscard]] std::string path_of(const DriveFileContext& folder) const;
    // Folders at or below `from` (spelled as the table did before the rename) go under `to`.
    void rename(std::string_view from, std::string_view to);

  private:
    mutable std::mutex mutex_;
    std::map<const DriveFileContext*, std::string> paths_;  // guarded by mutex_
};

}  // namespace velmora::mount
