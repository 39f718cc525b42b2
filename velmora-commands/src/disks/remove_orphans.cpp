/*
 * Deletes a closed disk's leftover storage fragments, treating the caller's keys as candidates
 * only. The disk is first opened under its lock through open_disk_for_repair; its stores are then
 * scanned again and the result is narrowed by settled_orphans. A key is deleted only if it has the
 * form of this disk's fragments and is in that fresh result, so a list that has gone stale cannot
 * remove a fragment named since. The answer is the number of keys that at least one back end
 * deleted.
 */
#include <fmt/format.h>

#include <set>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/remove_orphans.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/fragment_transfer.hpp>

#include "repair_disk_access.hpp"
#include "settled_orphans.hpp"

namespace velmora::commands {
namespace {

using RemovalAnswer = std::expected<std::uint64_t, std::string>;

std::string close_before_scrub_error() {
    return app::i18n_error("err.chiudi_prima.pulizia", {},
                           "Chiudi il disco prima di ripulire lo spazio residuo.");
}

// Both tests must hold: the prefix ties the key to this disk's id, and the shape test rejects
// other objects under the same folder. A key under another disk's id fails at the prefix.
bool is_fragment_of(const state::OpenDisk& disk, const std::string& key) {
    const std::string prefix = "disks/" + state::disk_id_text(disk.disk_id) + "/obj/";
    return key.starts_with(prefix) && storage::is_fragment_object_key(key);
}

// Whether at least one back end deleted the key; each is asked in turn, whatever the others said.
Task<bool> delete_everywhere(const state::OpenDisk& disk, const std::string& key) {
    bool deleted = false;
    for (const auto& backend : disk.backends) {
        if (co_await backend->remove(key)) deleted = true;
    }
    co_return deleted;
}

// Works on references into the caller's frame, so the caller must keep `held`, and with it the
// disk's lock, until this task ends.
Task<RemovalAnswer> delete_still_orphaned(const RepairDisk& held, std::string_view space,
                                          const std::vector<std::string>& keys,
                                          std::uint64_t now_secs) {
    const state::OpenDisk& disk = held.disk;
    auto scanned = co_await engine::scan_orphans(disk);
    if (!scanned) co_return std::unexpected(scanned.error().message());
    // The scan alone is not enough in the cloud space, where a fragment found unnamed just now may
    // belong to a save still under way on another computer.
    const std::vector<std::string> settled =
        settled_orphans(space, *held.access.space, disk.disk_id, std::move(*scanned), now_secs);
    // A set makes the lookup for each given key cheap, however long the two lists are.
    const std::set<std::string> orphans(settled.begin(), settled.end());
    std::uint64_t removed = 0;
    for (const std::string& key : keys) {
        if (!is_fragment_of(disk, key)) {
            app::log_timing(fmt::format("scrub: chiave rifiutata {}", log_value(key)));
            continue;
        }
        // A key of the right form that is no longer an orphan is passed over without a log line;
        // it shows only as the gap between the two numbers logged at the end.
        if (!orphans.contains(key)) continue;
        // Counts keys, not copies: a key deleted from three back ends adds 1, and a key that no
        // back end deleted adds nothing.
        if (co_await delete_everywhere(disk, key)) ++removed;
    }
    app::log_timing(
        fmt::format("scrub: rimossi {} oggetti orfani su {} indicati", removed, keys.size()));
    co_return removed;
}

Task<void> rimuovi_orfani(CommandContext& context, std::string name, std::string space,
                          std::vector<std::string> keys) {
    const auto removed =
        co_await remove_orphans(*context.state, std::move(space), std::move(name), std::move(keys));
    if (removed) {
        context.call.reply.succeed(*removed);
    } else {
        context.call.reply.fail(removed.error());
    }
}

}  // namespace

Task<RemovalAnswer> remove_orphans(app::AppState& state, std::string space, std::string name,
                                   std::vector<std::string> keys, std::uint64_t now_secs) {
    // `space` is copied here, not moved, because the orphan filter needs it again below.
    auto held = co_await open_disk_for_repair(state, space, std::move(name), "pulizia",
                                              close_before_scrub_error());
    if (!held) co_return std::unexpected(std::move(held.error()));
    co_return co_await delete_still_orphaned(*held, space, keys, now_secs);
}

CommandRow rimuovi_orfani_row() {
    return async_command<rimuovi_orfani>("rimuovi_orfani", Arg<Text>{"name"}, Arg<Space>{"space"},
                                         Arg<List<Text>>{"chiavi"});
}

}  // namespace velmora::commands
