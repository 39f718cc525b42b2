#pragma once
// OpenTable: the opens the FUSE host holds for the kernel (one per FUSE file handle), each with
// the file system's context, the name the open goes by and whether a Cleanup is due.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <velmora/winfsp/file_context.hpp>

namespace velmora::winfsp::detail {

struct HostOpen {
    std::unique_ptr<FileContext> context;
    std::u16string file_name;  // read and changed through the table only
    // Set by a change through the open; the next flush or the release posts the Cleanup.
    std::atomic<bool> cleanup_due;
};

class OpenTable {
  public:
    // The returned pointer is the FUSE file handle; it stays valid until take().
    HostOpen* add(std::unique_ptr<FileContext> context, std::u16string file_name, bool cleanup_due);

    // Removes the open; absent when it is not (or no more) in the table.
    std::unique_ptr<HostOpen> take(HostOpen* open);

    std::vector<std::unique_ptr<HostOpen>> take_all();

    [[nodiscard]] std::u16string file_name(const HostOpen& open) const;

    // After a rename: opens of `from`, or of anything inside it, now go by the new name.
    void rename(std::u16string_view from, std::u16string_view to);

    // Runs `use` on the context of an open that goes by `name`, the table locked meanwhile so
    // that the open cannot be released under it; false when no open goes by that name.
    bool use_open_named(std::u16string_view name, const std::function<void(FileContext&)>& use);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<HostOpen*, std::unique_ptr<HostOpen>> opens_;
};

}  // namespace velmora::winfsp::detail
