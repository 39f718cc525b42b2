/*
 * Checks a disk that is not in use and repairs what it can: lists its stored objects, puts back
 * chunks that can still be had, frees what nothing references, and reports the counts. verify_disk
 * gets access, refuses a disk that is mounted or viewed, and opens it; run_disk_check then takes
 * the steps in an order that matters, since each works on what the one before left behind. Changes
 * are published only when no chunk is still missing. The first step that fails ends the check with
 * its error text instead of a report.
 */
#include <fmt/format.h>

#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/disk_id_text.hpp>

#include "chunk_recovery.hpp"
#include "settled_orphans.hpp"

namespace velmora::commands {
namespace {

using CheckAnswer = std::expected<DiskCheckReport, std::string>;

std::string close_before_check_error() {
    return app::i18n_error("err.chiudi_prima.pulizia", {}, "Chiudi il disco prima di verificarlo.");
}

// Its own mount, or a view that reads objects the clean-up pass could free.
bool held_by_a_mount(app::AppState& state, const std::string& space, const std::string& name) {
    // The mounts table is held for the first look-up only; a hit there skips the search among the
    // views.
    const app::DiskKey key = app::disk_key(space, name);
    return state.mounts.with([&](const auto& mounts) { return mounts.contains(key); }) ||
           disk_has_view(state, space, name);
}

std::string check_step_error(const state::CoreError& error) {
    // The storage refusal is tried first and its text wins; other errors go through
    // session_expired_error with their message.
    if (std::optional<std::string> refused = storage_refusal_error(error)) return *refused;
    return app::session_expired_error(error.message());
}

void log_check(const state::OpenDisk& disk, const DiskCheckReport& report) {
    app::log_timing(fmt::format(
        "verifica: disco={} recuperati={} file_incompleti={} orfani_residui={} liberati={} byte={}",
        state::disk_id_text(disk.disk_id), report.recuperati, report.file_incompleti.size(),
        report.orfani_residui.size(), report.chunk_liberati, report.spazio_liberato));
}

// The orphans once the check is done: those of its first listing while it changed nothing on
// the storages nor in the placements, else those of a listing taken again.
Task<std::expected<std::vector<std::string>, state::CoreError>> remaining_orphans(
    const state::OpenDisk& disk, const engine::DiskObjects& first_listing,
    const DiskCheckReport& report) {
    // With both counts at zero the first listing still describes the storages, which spares a
    // second scan. With 1 chunk recovered and 0 freed, an object that was an orphan may now be
    // placed, so the listing is taken anew.
    if (report.recuperati == 0 && report.chunk_liberati == 0) {
        co_return engine::orphans_among(disk, first_listing);
    }
    co_return co_await engine::scan_orphans(disk);
}

// Where and when the check runs: the space as the page named it, and the time now.
struct CheckSetting {
    // Borrowed, like the space below: verify_disk keeps both alive in its own frame while it
    // awaits the check.
    std::string_view space_text;
    const engine::Space& space;
    std::uint64_t now_secs;
};

Task<CheckAnswer> run_disk_check(state::OpenDisk& disk, const state::ProgressCallback& progress,
                                 const CheckSetting& setting) {
    const std::uint64_t now = setting.now_secs;
    DiskCheckReport report;
    const auto objects = co_await engine::list_disk_objects(disk);
    if (!objects) co_return std::unexpected(check_step_error(objects.error()));
    const auto restored = co_await restore_placed_chunks(disk, *objects);
    if (!restored) co_return std::unexpected(check_step_error(restored.error()));
    std::vector<MissingChunk> missing = missing_chunks(disk, restored->lost);
    // Only chunks that restore_placed_chunks gave up as lost are looked for among the orphans. The
    // list is read again below, for the incomplete files and for the choice to publish, so both
    // must stay after this step.
    const std::uint64_t recovered = co_await recover_from_orphans(disk, missing, *objects);
    report.recuperati = restored->restored + recovered;
    report.file_incompleti = incomplete_files(missing);

    // Freeing comes after the recovery, which draws on orphans: swept first, the objects it could
    // still use might be gone.
    const auto released = co_await engine::sweep_unreferenced(disk, progress);
    if (!released) co_return std::unexpected(check_step_error(released.error()));
    report.chunk_liberati = released->chunks_removed;
    report.spazio_liberato = released->bytes_freed;

    const bool changed = report.recuperati != 0 || report.chunk_liberati != 0;
    // With 5 chunks recovered and 1 still missing nothing is published, yet the check goes on and
    // its report names the incomplete files.
    if (changed && missing.empty()) {
        const auto published = co_await engine::publish_changes(disk, "sync", "sync", now);
        if (!published) co_return std::unexpected(check_step_error(published.error()));
    }

    auto remaining = co_await remaining_orphans(disk, *objects, report);
    if (!remaining) co_return std::unexpected(check_step_error(remaining.error()));
    report.orfani_residui = settled_orphans(setting.space_text, setting.space, disk.disk_id,
                                            std::move(*remaining), now);
    log_check(disk, report);
    co_return report;
}

Task<void> verifica_disco(CommandContext& context, std::string name, std::string space) {
    // No time is passed, so the default in verify_disk's declaration applies.
    const auto checked = co_await verify_disk(*context.state, std::move(space), std::move(name));
    if (checked) {
        // The ordered JSON type keeps the fields in the order in which the report's conversion
        // adds them; the plain one would sort them by key.
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*checked));
    } else {
        context.call.reply.fail(checked.error());
    }
}

}  // namespace

Task<CheckAnswer> verify_disk(app::AppState& state, std::string space, std::string name,
                              std::uint64_t now_secs) {
    // The access stays in this frame until the check has ended, because the space and the progress
    // callback are both taken from it.
    auto access = co_await disk_for_command(state, space, name, "verifica");
    if (!access) co_return std::unexpected(std::move(access.error()));
    if (held_by_a_mount(state, space, name)) co_return std::unexpected(close_before_check_error());
    auto disk = co_await engine::open_existing_disk(*access->space, name);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    const state::ProgressCallback progress = access->operation.progress();
    co_return co_await run_disk_check(
        *disk, progress, {.space_text = space, .space = *access->space, .now_secs = now_secs});
}

CommandRow verifica_disco_row() {
    return async_command<verifica_disco>("verifica_disco", Arg<Text>{"name"}, Arg<Space>{"space"});
}

}  // namespace velmora::commands
