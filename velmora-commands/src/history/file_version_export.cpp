/*
 * Saves one version of a file on a mounted disk to a path the user picks. The disk's handle is
 * fetched first, so no dialog opens when there is none to be had; the export then runs as a job on
 * the blocking pool, and the reply is the chosen path.
 */
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/history/file_version_export.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kExportDialogTitle = "Salva la versione del file";

Task<void> live_file_version_export_command(CommandContext& context, std::string name,
                                            std::string space, std::string path, std::string node,
                                            std::optional<std::string> /*file*/) {
    auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    desktop::SaveDialog dialog;
    dialog.title = kExportDialogTitle;
    dialog.file_name = export_file_name(path);
    const desktop::SaveDialogAnswer target =
        co_await context.app.ask_save_path(context.call.reply, std::move(dialog));
    // A dialog left without a path is a success with null, which the page can tell from a failed
    // export.
    if (!target) {
        context.call.reply.succeed(nullptr);
        co_return;
    }
    const auto exported = co_await export_version_job(
        context.app.blocking_pool(), context.state->build_private_runtime, std::move(*disk),
        std::move(path), std::move(node), *target);
    if (exported) {
        context.call.reply.succeed(*target);
    } else {
        context.call.reply.fail(exported.error());
    }
}

}  // namespace

std::string export_file_name(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
    // "docs/a.txt" gives "a.txt", while "docs/" leaves nothing and the name becomes "file".
    const std::string_view last = path.substr(path.rfind('/') + 1);
    return last.empty() ? std::string("file") : std::string(last);
}

CommandRow live_file_version_export_row() {
    return async_command<live_file_version_export_command>(
        "live_file_version_export", Arg<Text>{"name"}, Arg<Space>{"space"}, Arg<Text>{"path"},
        Arg<Text>{"node"}, Arg<Optional<Text>>{"file"});
}

}  // namespace velmora::commands
