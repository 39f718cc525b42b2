/*
 * Puts an earlier version of a file back on a mounted disk. The command looks up the mount handle,
 * hands it with the path and the node to a job on the blocking pool, and replies once that job has
 * ended.
 */
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/history/file_version_restore.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>

namespace velmora::commands {
namespace {

Task<void> live_file_version_restore_command(CommandContext& context, std::string name,
                                             std::string space, std::string path,
                                             std::string node) {
    auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    // The handle and both texts move into the job and must not be read here afterwards. The
    // coroutine is suspended while the job runs.
    const auto restored = co_await restore_version_job(
        context.app.blocking_pool(), std::move(*disk), std::move(path), std::move(node));
    if (restored) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(restored.error());
    }
}

}  // namespace

CommandRow live_file_version_restore_row() {
    return async_command<live_file_version_restore_command>("live_file_version_restore",
                                                            Arg<Text>{"name"}, Arg<Space>{"space"},
                                                            Arg<Text>{"path"}, Arg<Text>{"node"});
}

}  // namespace velmora::commands
