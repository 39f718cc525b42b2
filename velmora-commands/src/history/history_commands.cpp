#include <velmora/commands/history/disk_snapshot_interval.hpp>
#include <velmora/commands/history/global_snapshot_interval.hpp>
#include <velmora/commands/history/history_commands.hpp>

namespace velmora::commands {

void add_history_commands(CommandTable& table) {
    table.add(snapshot_settings_row());
    table.add(set_global_snapshot_interval_row());
    table.add(disk_snapshot_interval_row());
    table.add(set_disk_snapshot_interval_row());
}

}  // namespace velmora::commands
