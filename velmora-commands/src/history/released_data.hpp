#pragma once
// What the commands that delete history hand over to the release of unreferenced data, and its
// report as the page gets it.
//
// purge_trash_entries takes every trash entry `purged` accepts out of the trash (the others
// keep their order), lets the disk forget the removed paths that tied those entries' inodes to
// their versions, and releases what nothing holds any more, which stores the whole state before
// any fragment is deleted. Runs in the caller's task, which holds the disk's lock. Fails with
// the release's display text; the trash is then changed in memory only.

#include <expected>
#include <functional>
#include <string>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] GcReport gc_report_record(const engine::GcReport& released);

[[nodiscard]] Task<std::expected<GcReport, std::string>> purge_trash_entries(
    state::OpenDisk& disk, std::function<bool(const state::TrashEntry&)> purged);

}  // namespace velmora::commands
