#pragma once
// UnsyncedWrites: what a local back end wrote since its last barrier and the system may still
// hold only in memory: the files put, and the folders whose entries their puts changed (each
// file's own folder; the folders a put makes are flushed into their parents as they are made).
// sync flushes the files, then the folders, so that after it every file recorded before it
// survives a power loss under its name. A put that hands over the descriptor it wrote through
// has its file flushed through it, without opening the file again by its name; up to
// kMostHeld descriptors are kept open between two syncs, the others closed at once and their
// files flushed by name. Past kMostRecorded files between two syncs the names are let go and
// the next sync flushes the root's whole file system instead, so a back end whose puts are
// never followed by a sync does not keep a name for each.
//
// Any thread; recording and syncing may overlap: a file recorded while a sync runs waits for
// the next one. Syncs run one at a time, so that a sync never answers while files recorded before
// it are still being flushed by another.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace velmora::storage {

class UnsyncedWrites {
  public:
    static constexpr std::size_t kMostRecorded = 4096;
    static constexpr std::size_t kMostHeld = 64;

    explicit UnsyncedWrites(std::filesystem::path root) : root_(std::move(root)) {}
    ~UnsyncedWrites();
    UnsyncedWrites(const UnsyncedWrites&) = delete;
    UnsyncedWrites& operator=(const UnsyncedWrites&) = delete;

    // A put wrote the file.
    void wrote(const std::filesystem::path& file);
    // A put wrote the file through `fd`, which this takes over.
    void wrote(const std::filesystem::path& file, int fd);

    // The first failure of a flush, what it did not flush kept for the next sync. A file
    // removed since it was written needs nothing.
    [[nodiscard]] std::error_code sync();

    // One file to flush: through its descriptor when one is held (-1 otherwise).
    struct Written {
        std::filesystem::path file;
        int fd = -1;
    };

  private:
    void record(Written written);

    const std::filesystem::path root_;
    std::mutex syncing_;  // held through a whole sync
    std::mutex mutex_;
    std::vector<Written> files_;               // guarded by mutex_
    std::size_t held_ = 0;                     // guarded by mutex_: descriptors in files_
    std::set<std::filesystem::path> folders_;  // guarded by mutex_
    bool overflowed_ = false;                  // guarded by mutex_
};

}  // namespace velmora::storage
