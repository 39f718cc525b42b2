#pragma once
// Change notices for the desktop shell (SHChangeNotify): a drive appeared or went away, an item
// on a drive changed, the file associations changed. A notice carries its event, the SHCNF flags
// that say how the path is written, and one path (UTF-16, as the shell takes it), empty for the
// association notice, which names no item; no second item. Nothing waits for the shell and no
// answer is read: a missed notice only delays a refresh.
//
// On Linux no file manager listens for these, and change_notify sends nothing. The code that
// tells the shell is given a ChangeNoticeSink by the object that owns it (the drive's starter,
// the application state): the program's is change_notify, a test's records the notices.
//
// Threads: change_notify may be used from any thread.

#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora::shell {

enum class ChangeEvent : std::uint32_t {
    DriveRemoved = 0x00000080,  // SHCNE_DRIVEREMOVED
    DriveAdd = 0x00000100,      // SHCNE_DRIVEADD
    UpdateItem = 0x00002000,    // SHCNE_UPDATEITEM
    AssocChanged = 0x08000000,  // SHCNE_ASSOCCHANGED
};

// SHCNF_PATHW: the item is a NUL-terminated UTF-16 path.
inline constexpr std::uint32_t kPathW = 0x0005;

using ChangeNoticeSink =
    std::function<void(ChangeEvent event, std::uint32_t flags, std::u16string_view path)>;

void change_notify(ChangeEvent event, std::uint32_t flags, std::u16string_view path);

}  // namespace velmora::shell
