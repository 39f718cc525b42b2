/*
 * Collects the rows of the history commands in one table. Each call below builds a row, which ties
 * a command's name and its arguments to the coroutine that answers it, and passes it to the table
 * the caller owns. No command runs here.
 */
#include <velmora/commands/history/cloud_disk_versions.hpp>
#include <velmora/commands/history/cloud_recover_disk.hpp>
#include <velmora/commands/history/cloud_version_views.hpp>
#include <velmora/commands/history/disk_snapshot_interval.hpp>
#include <velmora/commands/history/file_version_export.hpp>
#include <velmora/commands/history/file_version_list.hpp>
#include <velmora/commands/history/file_version_restore.hpp>
#include <velmora/commands/history/file_version_text.hpp>
#include <velmora/commands/history/file_version_view.hpp>
#include <velmora/commands/history/global_snapshot_interval.hpp>
#include <velmora/commands/history/history_commands.hpp>
#include <velmora/commands/history/snapshot_create.hpp>
#include <velmora/commands/history/snapshot_delete.hpp>
#include <velmora/commands/history/snapshot_queries.hpp>
#include <velmora/commands/history/snapshot_restore.hpp>
#include <velmora/commands/history/snapshot_views.hpp>
#include <velmora/commands/history/trash_clean_technical.hpp>
#include <velmora/commands/history/trash_delete.hpp>
#include <velmora/commands/history/trash_empty.hpp>
#include <velmora/commands/history/trash_list.hpp>
#include <velmora/commands/history/trash_restore.hpp>

namespace velmora::commands {

// A new history command needs its row added here, along with the include of the header that
// declares the row's function.
void add_history_commands(CommandTable& table) {
    // The first row reads the global and the built-in interval, the second sets or clears the
    // global one.
    table.add(snapshot_settings_row());
    table.add(set_global_snapshot_interval_row());
    table.add(disk_snapshot_interval_row());
    table.add(set_disk_snapshot_interval_row());
    // Creating, listing and the duplicate check work on a mounted disk as well as on a closed one,
    // whereas delete and restore go through the opening of an unmounted disk.
    table.add(snapshot_create_row());
    table.add(snapshot_list_row());
    table.add(snapshot_would_duplicate_row());
    table.add(snapshot_delete_row());
    table.add(snapshot_restore_row());
    // The list gives out the node texts by which the view, restore and text commands name a
    // version.
    table.add(live_file_versions_row());
    table.add(live_file_version_view_row());
    table.add(live_file_version_restore_row());
    table.add(live_file_version_export_row());
    table.add(live_file_version_text_row());
    table.add(live_file_current_text_row());
    table.add(cloud_disk_versions_row());
    table.add(cloud_disk_version_summary_row());
    table.add(cloud_recover_disk_row());
    // These four share one view per disk: the first opens it, the next two look it up by the same
    // space and name, and the last closes it.
    table.add(snapshot_view_row());
    table.add(snapshot_view_status_row());
    table.add(snapshot_view_open_row());
    table.add(snapshot_close_view_row());
    table.add(cloud_view_disk_version_row());
    table.add(cloud_disk_version_view_open_row());
    table.add(cloud_open_disk_version_view_row());
    table.add(cloud_close_disk_version_view_row());
    table.add(trash_list_row());
    table.add(trash_restore_row());
    table.add(trash_delete_row());
    table.add(trash_empty_row());
    table.add(trash_clean_technical_row());
}

}  // namespace velmora::commands
