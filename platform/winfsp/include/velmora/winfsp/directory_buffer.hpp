#pragma once
// DirectoryBuffer: the listing an open directory keeps between ReadDirectory calls, so that an
// enumeration Windows splits over several calls sees one listing (WinFsp's directory buffer).
// A file system keeps one in the context of each opened directory.
//
// Use, inside ReadDirectory: acquire(first call of an enumeration); when it answers true, fill
// every entry and release; then read after the caller's marker. Entries are ordered by name
// (UTF-16 code units) at release, which is what makes a marker a position.
//
// Threads: between a true acquire and release the buffer is held exclusively by the calling
// thread; reads may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/winfsp/dir_info.hpp>

namespace velmora::winfsp {

class DirectoryBuffer {
  public:
    // Packed bytes one listing may take.
    static constexpr std::size_t kDefaultCapacity = 64 * 1024 * 1024;

    explicit DirectoryBuffer(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    DirectoryBuffer(const DirectoryBuffer&) = delete;
    DirectoryBuffer& operator=(const DirectoryBuffer&) = delete;

    // True when the caller must fill the buffer now, because `reset` asks for it or nothing was
    // filled yet: the buffer is then empty and held until release(). False when the listing of
    // an earlier call stands.
    [[nodiscard]] bool acquire(bool reset);

    // Adds one entry (name at most kMaxFileNameLength units); false when the listing would pass
    // the capacity, and the entry is not added.
    [[nodiscard]] bool fill(const DirInfo& entry);

    // Ends the filling begun by a true acquire.
    void release();

    // Packs into `out` the entries whose names sort after `marker` (all of them without one), as
    // many whole entries as fit, and returns the bytes written. 0 when no entry follows the
    // marker, or when the next one is larger than `out`.
    [[nodiscard]] std::uint32_t read(std::optional<std::u16string_view> marker,
                                     std::span<std::uint8_t> out) const;

  private:
    const std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    std::vector<DirInfo> entries_;
    std::size_t packed_size_ = 0;
    bool filled_ = false;
};

}  // namespace velmora::winfsp
