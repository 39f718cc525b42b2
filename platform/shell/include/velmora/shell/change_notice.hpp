#pragma once
// Change notices for the desktop shell (SHChangeNotify): a drive appeared or went away, an item
// on a drive changed, the file associations changed. A notice carries its event, the SHCNF flags
// that say how the path is written, and one path (UTF-16, as the shell takes it), empty for the
// association notice, which names no item; no second item. Nothing waits for the shell and no
// answer is read: a missed notice only delays a refresh.
//
// On Linux no file manager listens for these; every notice goes to the recorders that are
// alive when it is sent, which is how tests observe what the drive told the shell.
//
// Threads: change_notify and the recorders may be used from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

enum class ChangeEvent : std::uint32_t {
    DriveRemoved = 0x00000080,  // SHCNE_DRIVEREMOVED
    DriveAdd = 0x00000100,      // SHCNE_DRIVEADD
    UpdateItem = 0x00002000,    // SHCNE_UPDATEITEM
    AssocChanged = 0x08000000,  // SHCNE_ASSOCCHANGED
};

// SHCNF_PATHW: the item is a NUL-terminated UTF-16 path.
inline constexpr std::uint32_t kPathW = 0x0005;

struct ChangeNotice {
    ChangeEvent event = ChangeEvent::UpdateItem;
    std::uint32_t flags = 0;
    std::u16string path;

    bool operator==(const ChangeNotice&) const = default;
};

void change_notify(ChangeEvent event, std::uint32_t flags, std::u16string_view path);

// Receives every notice sent while it lives, in the order they were sent.
class ChangeNoticeRecorder {
  public:
    ChangeNoticeRecorder();
    ~ChangeNoticeRecorder();
    ChangeNoticeRecorder(const ChangeNoticeRecorder&) = delete;
    ChangeNoticeRecorder& operator=(const ChangeNoticeRecorder&) = delete;

    [[nodiscard]] std::vector<ChangeNotice> notices() const;

  private:
    friend void change_notify(ChangeEvent, std::uint32_t, std::u16string_view);

    mutable std::mutex mutex_;
    std::vector<ChangeNotice> notices_;
};

}  // namespace velmora::shell
