/*
 * Picks a drive letter for a view, trying Z first and going down to N. A letter is passed over
 * when an entry of the mount table names it or when the system probe finds it taken. The caller
 * must keep the table locked until it has stored the letter, or two openings could pick the same
 * one.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <velmora/commands/disk_access/free_drive_letter.hpp>
#include <velmora/winfsp/drive_probe.hpp>

namespace velmora::commands {
namespace {

// Each letter here must be one that Drive::parse accepts, since the loop below dereferences the
// result unchecked.
constexpr std::string_view kViewLetters = "ZYXWVUTSRQPON";

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_drive_text(std::string_view mount_point, const Drive& drive) {
    return std::ranges::equal(mount_point, drive.text(),
                              [](char a, char b) { return ascii_upper(a) == ascii_upper(b); });
}

bool held_by_table(const std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>& mounts,
                   const Drive& drive) {
    return std::ranges::any_of(mounts, [&](const auto& entry) {
        // A letter can be held by an entry whose drive has not started yet, which is why the table
        // is asked as well as the system.
        return entry.second != nullptr && same_drive_text(entry.second->mount_point, drive);
    });
}

}  // namespace

std::optional<Drive> free_drive_letter(
    const std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>& mounts,
    const std::filesystem::path& mount_root) {
    for (const char letter : kViewLetters) {
        const auto drive = Drive::parse(std::string{letter, ':'});
        const std::u16string mount_point{static_cast<char16_t>(letter), u':'};
        if (!held_by_table(mounts, *drive) && !winfsp::drive_taken(mount_root, mount_point)) {
            return drive;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::commands
