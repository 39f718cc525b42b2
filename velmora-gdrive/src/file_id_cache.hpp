#pragma once
// FileIdCache: the Drive file id last seen for each object name, so that a name created, found
// or listed before needs no lookup request. Unbounded and in memory only: it lives as long as
// its back end. An entry may go stale when a file is removed by other means; callers that meet
// a stale id drop it with forget_if.
//
// Threads: any member from any thread; the mutex is held for the one update only.

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drive_replies.hpp"

namespace velmora::gdrive {

class FileIdCache {
  public:
    [[nodiscard]] std::optional<std::string> find(std::string_view name) const;

    void enter(std::string_view name, std::string_view id);

    // Every pair of one listing page under one holding of the lock; of several files with one
    // name, the last wins.
    void enter_page(std::span<const DriveFile> files);

    void forget(std::string_view name);

    // Forgets the name only while it still maps to that id (a newer entry stays).
    void forget_if(std::string_view name, std::string_view id);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> ids_;  // guarded by mutex_
};

}  // namespace velmora::gdrive
