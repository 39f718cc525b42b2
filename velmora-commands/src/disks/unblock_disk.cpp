/*
 * Unblocks a closed disk by dropping the files that can no longer be recovered, then saving the
 * disk's state. unblock_disk refuses a mounted disk, then a cloud disk while offline, and only
 * then opens the disk under its lock. The report lists the removed paths and the number of lost
 * blocks.
 */
#include <fmt/format.h>

#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/unblock_disk.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/unplaced_chunks.hpp>

#include "repair_disk_access.hpp"

namespace velmora::commands {
namespace {

using UnblockAnswer = std::expected<UnblockReport, std::string>;

std::string close_before_unblock_error() {
    return app::i18n_error("err.chiudi_prima.pulizia", {}, "Chiudi il disco prima di verificarlo.");
}

// A missing cloud session counts as unreachable, just like one that is offline. Disks outside the
// cloud space do not depend on the session, so its lock is not taken for them.
Task<bool> cloud_unreachable(app::AppState& state, const std::string& space) {
    if (space != app::kCloudSpace) co_return false;
    const auto session = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    co_return !cloud || !cloud->online;
}

// Changes the disk in memory first and saves afterwards, so the removal lasts only if the save
// succeeds; a failed save is reported as an error and no report is given.
Task<UnblockAnswer> drop_lost_files(state::OpenDisk& disk) {
    auto dropped = state::drop_unrecoverable_files(disk);
    if (!dropped) co_return std::unexpected(app::session_expired_error(dropped.error().message()));
    // With no file removed the stored state is left alone, and the command still succeeds with an
    // empty list.
    if (!dropped->removed_paths.empty()) {
        const auto saved = co_await engine::save_disk_state(disk);
        if (!saved) co_return std::unexpected(app::session_expired_error(saved.error().message()));
    }
    // Has to come before the report is built, because the paths are moved out there and their
    // count would be lost.
    app::log_timing(fmt::format("sblocco: disco={} file_rimossi={} blocchi={}",
                                state::disk_id_text(disk.disk_id), dropped->removed_paths.size(),
                                dropped->lost_chunks));
    co_return UnblockReport{.file_rimossi = std::move(dropped->removed_paths),
                            .blocchi = dropped->lost_chunks};
}

Task<void> sblocca_disco(CommandContext& context, std::string name, std::string space) {
    const auto report = co_await unblock_disk(*context.state, std::move(space), std::move(name));
    if (report) {
        // The ordered form keeps the report's fields in the order they were written, where plain
        // nlohmann json sorts them by key.
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*report));
    } else {
        context.call.reply.fail(report.error());
    }
}

}  // namespace

Task<UnblockAnswer> unblock_disk(app::AppState& state, std::string space, std::string name) {
    // open_disk_for_repair makes the same test again. Making it here first means that a mounted
    // disk is reported as such even when the user is also offline.
    if (repair_target_mounted(state, space, name))
        co_return std::unexpected(close_before_unblock_error());
    // Must come before the files are judged: blocks that are merely out of reach would look lost,
    // and their files would be dropped for good.
    if (co_await cloud_unreachable(state, space)) {
        co_return std::unexpected(app::i18n_error(
            "err.offline.sblocco", {},
            "Sei offline: senza guardare il cloud non si può dire che quei blocchi siano "
            "perduti."));
    }
    auto held = co_await open_disk_for_repair(state, std::move(space), std::move(name), "sblocco",
                                              close_before_unblock_error());
    if (!held) co_return std::unexpected(std::move(held.error()));
    // `held` stays in this frame until the save is done, so no other command can take the disk
    // between the removal and the save.
    co_return co_await drop_lost_files(held->disk);
}

CommandRow sblocca_disco_row() {
    return async_command<sblocca_disco>("sblocca_disco", Arg<Text>{"name"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
