/*
 * Exposes mounting as a command: the handler passes the disk, drive and space to mount_at_letter
 * and replies with its outcome.
 */
#include <velmora/commands/disk_access/drive.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/disks/mount_disk.hpp>

namespace velmora::commands {
namespace {

Task<void> mount_disk_answer(CommandContext& context, std::string name, Drive drive,
                             std::string space) {
    const auto mounted =
        co_await mount_at_letter(*context.state, std::move(name), drive, std::move(space));
    reply_outcome(context.call.reply, mounted);
}

}  // namespace

CommandRow mount_disk_row() {
    // DriveLetter yields the Drive the handler expects, so the handler itself does no parsing of
    // the letter.
    return async_command<mount_disk_answer>("mount_disk", Arg<Text>{"name"},
                                            Arg<DriveLetter>{"drive"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
