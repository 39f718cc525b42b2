/*
 * Finds the drive letters a disk can be mounted on, and opens a mounted disk in Explorer. Both
 * read the mount table under its lock and copy out the mount points they need, so probing drives
 * and starting Explorer happen after the lock is released. A letter is offered only if neither the
 * mount table nor the system probe reports it as taken.
 */
#include <algorithm>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/explorer.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/drive_letters.hpp>
#include <velmora/winfsp/drive_probe.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::commands {
namespace {

// A to D are not offered; the order here is also the order of the resulting list.
constexpr std::string_view kOfferedLetters = "EFGHIJKLMNOPQRSTUVWXYZ";

// Folds ASCII capitals only, independently of the locale: 'E' becomes 'e', while digits and the
// colon pass unchanged.
char folded_letter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The lengths must match too: "e:" equals "E:", but a longer path starting with "E:" does not.
bool names_drive(std::string_view mount_point, std::string_view drive) {
    return std::ranges::equal(mount_point, drive,
                              [](char a, char b) { return folded_letter(a) == folded_letter(b); });
}

std::vector<std::string> mount_points_held(app::AppState& state) {
    return state.mounts.with([](const auto& mounts) {
        std::vector<std::string> points;
        for (const auto& [key, handle] : mounts) {
            if (handle) points.push_back(handle->mount_point);
        }
        return points;
    });
}

std::string explorer_not_mounted_error() {
    return app::i18n_error("err.disco.non_montato", {}, "Disco non montato.");
}

Task<void> free_drives_command(CommandContext& context) {
    context.call.reply.succeed(free_drives(*context.state, winfsp::mount_root(app::data_dir())));
    co_return;
}

Task<void> open_in_explorer_command(CommandContext& context, std::string name, std::string space) {
    const auto opened = open_in_explorer(*context.state, space, name);
    if (opened) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(opened.error());
    }
    co_return;
}

}  // namespace

std::vector<std::string> free_drives(app::AppState& state,
                                     const std::filesystem::path& mount_root) {
    const std::vector<std::string> held = mount_points_held(state);
    std::vector<std::string> free;
    for (const char letter : kOfferedLetters) {
        const std::string drive{letter, ':'};
        const bool in_table = std::ranges::any_of(
            held, [&](const std::string& point) { return names_drive(point, drive); });
        // The probe takes the mount point as UTF-16; widening the char is exact because the
        // offered letters are ASCII.
        const std::u16string mount_point{static_cast<char16_t>(letter), u':'};
        // The table is consulted first, so a letter already held there costs no system probe.
        if (!in_table && !winfsp::drive_taken(mount_root, mount_point)) free.push_back(drive);
    }
    return free;
}

std::expected<void, std::string> open_in_explorer(app::AppState& state, std::string_view space,
                                                  std::string_view name) {
    const app::DiskKey key = app::disk_key(space, name);
    const auto mount_point = state.mounts.with([&](const auto& mounts) -> std::string {
        const auto found = mounts.find(key);
        // An empty string stands for a missing row or a null handle, and is turned into the
        // not-mounted error below.
        return found == mounts.end() || !found->second ? std::string() : found->second->mount_point;
    });
    if (mount_point.empty()) return std::unexpected(explorer_not_mounted_error());
    app::open_explorer(state, mount_point);
    return {};
}

CommandRow free_drives_row() {
    return async_command<free_drives_command>("free_drives");
}

CommandRow open_in_explorer_row() {
    return async_command<open_in_explorer_command>("open_in_explorer", Arg<Text>{"name"},
                                                   Arg<Space>{"space"});
}

}  // namespace velmora::commands
