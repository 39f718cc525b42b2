#pragma once
// PageCacheKeeping: which opens of the FUSE host may keep the kernel's cached pages of their
// file. The kernel drops a file's pages at every open unless the open asks to keep them; an
// open asks when its file is the one the last open of it saw and has not changed since: the
// same index number, size and write and change times, and nothing written to it through the
// host meanwhile. The drive stamps each change of content with a later write time, also the
// changes made past the kernel (a restored version); a write is forgotten as well since the
// file system may keep other bytes than the pages the kernel wrote (content it discards).
// So a changed file is read afresh, while one read again and again is read from memory. A
// file with index number 0 has no known identity and never keeps its pages.
//
// What it remembers is bounded: past kRememberedFiles files it starts afresh, so that the next
// open of each drops its pages once, which is always safe. Any thread may call it; a mutex of
// its own guards it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <velmora/winfsp/file_info.hpp>

namespace velmora::winfsp::detail {

inline constexpr std::size_t kRememberedFiles = 65536;

class PageCacheKeeping {
  public:
    // Notes what an open saw of its file: whether it saw what the last open of it saw.
    [[nodiscard]] bool unchanged_since_last_open(const FileInfo& info);

    // After a write through the host: the next open of the file drops its pages.
    void forget(std::uint64_t index_number);

  private:
    struct Seen {
        std::uint64_t file_size = 0;
        std::uint64_t last_write_time = 0;
        std::uint64_t change_time = 0;

        bool operator==(const Seen&) const = default;
    };

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Seen> last_open_;  // guarded by mutex_, by index number
};

}  // namespace velmora::winfsp::detail
