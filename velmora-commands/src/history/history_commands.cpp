#include <velmora/commands/history/file_version_export.hpp>
#include <velmora/commands/history/file_version_list.hpp>
#include <velmora/commands/history/file_version_restore.hpp>
#include <velmora/commands/history/file_version_view.hpp>
#include <velmora/commands/history/history_commands.hpp>

namespace velmora::commands {

void add_history_commands(CommandTable& table) {
    table.add(live_file_versions_row());
    table.add(live_file_version_view_row());
    table.add(live_file_version_restore_row());
    table.add(live_file_version_export_row());
}

}  // namespace velmora::commands
