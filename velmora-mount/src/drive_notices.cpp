/*
 * Tells the desktop shell, through a sink the caller passes in, that a drive came or went or that
 * an item changed. The notify functions build a Windows path from the mount point and share one
 * helper, which converts it to UTF-16 and calls the sink.
 */
#include <algorithm>
#include <string>
#include <velmora/mount/drive_notices.hpp>
#include <velmora/winfsp/utf16.hpp>

namespace velmora::mount {
namespace {

// A text that is not UTF-8 is sent as the empty path.
void send(const shell::ChangeNoticeSink& sink, shell::ChangeEvent event, const std::string& path) {
    sink(event, shell::kPathW, winfsp::utf16_from_utf8(path).value_or(u""));
}

}  // namespace

void notify_drive_added(const shell::ChangeNoticeSink& sink, std::string_view mount_point) {
    send(sink, shell::ChangeEvent::DriveAdd, std::string(mount_point) + "\\");
}

void notify_drive_removed(const shell::ChangeNoticeSink& sink, std::string_view mount_point) {
    send(sink, shell::ChangeEvent::DriveRemoved, std::string(mount_point) + "\\");
}

// No separator is added, so the path must begin with a slash: "X:" and "/docs/a.txt" become
// "X:\docs\a.txt".
void notify_item_updated(const shell::ChangeNoticeSink& sink, std::string_view mount_point,
                         std::string_view path) {
    std::string windows_path = std::string(mount_point) + std::string(path);
    std::ranges::replace(windows_path, '/', '\\');
    send(sink, shell::ChangeEvent::UpdateItem, windows_path);
}

}  // namespace velmora::mount
