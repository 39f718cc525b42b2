#pragma once
// FolderUsage: the bytes the files of a folder hold, summed by a walk on a thread of its own, so
// that whoever asks never waits for a walk over the whole folder. A reading older than the reuse
// period starts a new walk when asked for; the answer is the last finished walk's (none before
// the first one ends). Walks outlive the FolderUsage: each holds the shared reading, so a
// FolderUsage may go while one runs.
//
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmora::storage {

class FolderUsage {
  public:
    FolderUsage(std::filesystem::path folder, std::chrono::steady_clock::duration reuse);

    [[nodiscard]] std::optional<std::uint64_t> used_bytes();

  private:
    struct Reading;

    void walk_when_stale();

    std::filesystem::path folder_;
    std::chrono::steady_clock::duration reuse_;
    std::shared_ptr<Reading> reading_;
};

}  // namespace velmora::storage
