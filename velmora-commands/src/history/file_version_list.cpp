/*
 * Answers which stored versions one file has on a mounted disk. The command turns space and name
 * into a mount handle, asks the mount layer for the versions of the path, and converts them into
 * the records the page gets. Either step can fail, and the command then replies with that error's
 * text and stops.
 */
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/history/file_version_list.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/state/hex_text.hpp>

namespace velmora::commands {
namespace {

// Keeps the order of the mount layer's list. The raw node bytes become hex text, two digits a
// byte.
std::vector<FileVersionInfo> version_infos(const std::vector<state::PathVersion>& versions) {
    std::vector<FileVersionInfo> infos;
    infos.reserve(versions.size());
    for (const state::PathVersion& version : versions) {
        infos.push_back({state::to_hex(version.node.bytes), version.at, version.size});
    }
    return infos;
}

Task<void> live_file_versions_command(CommandContext& context, std::string name, std::string space,
                                      std::string path) {
    const auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    const auto versions = mount::file_versions_locked(*disk, path);
    if (!versions) {
        context.call.reply.fail(versions.error());
        co_return;
    }
    // ordered_json keeps a record's fields in the order they were added; plain nlohmann::json
    // would sort them by name.
    context.call.reply.succeed_ordered(nlohmann::ordered_json(version_infos(*versions)));
}

}  // namespace

CommandRow live_file_versions_row() {
    return async_command<live_file_versions_command>("live_file_versions", Arg<Text>{"name"},
                                                     Arg<Space>{"space"}, Arg<Text>{"path"});
}

}  // namespace velmora::commands
