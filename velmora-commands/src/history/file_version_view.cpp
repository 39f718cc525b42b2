/*
 * Shows one stored version of a file in Explorer. The command builds the version's path below the
 * mounted disk's versions folder and opens it there. Only a missing mount is reported as an error:
 * when no path can be built, nothing is started and the command still succeeds.
 */
#include <velmora/app/explorer.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disk_access/drive.hpp>
#include <velmora/commands/history/file_version_view.hpp>

namespace velmora::commands {
namespace {

// The node text checked already: 64 hexadecimal digits.
std::string lower_case_node(std::string_view node) {
    std::string lower(node);
    // Only A to F change: 'C' is 67, and 67 - 65 + 97 gives 99, which is 'c'. Digits and lower
    // case letters stay as they are.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return lower;
}

// The version's path on the disk's drive; none when nothing is to be started.
std::optional<std::string> version_path_on_drive(const mount::MountAccess& disk,
                                                 std::string_view path, std::string_view node) {
    // The path is meant for Explorer, so a mount point that does not parse as a drive ends the
    // attempt before the version is looked up.
    if (!Drive::parse(disk.mount_point)) return std::nullopt;
    const auto name = mount::version_file_name_locked(disk, path, node);
    // Windows reads a backslash as a separator, so a name holding one would point to another place
    // than the version's file.
    if (!name || name->find('\\') != std::string::npos) return std::nullopt;
    return mount::versions_folder_path(disk, lower_case_node(node), *name);
}

// The last argument is accepted but not used; the file name comes from the disk itself.
Task<void> live_file_version_view_command(CommandContext& context, std::string name,
                                          std::string space, std::string path, std::string node,
                                          std::optional<std::string> /*file*/) {
    const auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    if (const auto version = version_path_on_drive(*disk, path, node))
        app::open_explorer(*context.state, *version);
    context.call.reply.succeed(nullptr);
}

}  // namespace

CommandRow live_file_version_view_row() {
    return async_command<live_file_version_view_command>(
        "live_file_version_view", Arg<Text>{"name"}, Arg<Space>{"space"}, Arg<Text>{"path"},
        Arg<Text>{"node"}, Arg<Optional<Text>>{"file"});
}

}  // namespace velmora::commands
