/*
 * Copies files of a disk out to a plain folder or a zip archive. One command asks where to write
 * and issues that path to the page; the other takes the path back with the roots to export, gains
 * access to the disk, has a plan made on the job pool and passes the plan to the export job. The
 * plan comes from the live file system when the disk is mounted, and otherwise from a disk opened
 * just for this export, which must stay alive until the job has ended.
 */
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/transfer/folder_export_commands.hpp>
#include <velmora/commands/transfer/package_file_name.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/export_plan.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_id_text.hpp>

#include "transfer_command_steps.hpp"

namespace velmora::commands {
namespace {

// What the job writes from, and the disk it came from.
struct FolderExportSource {
    transfer::ExportPlan plan;
    std::string disk_id;
    std::optional<state::OpenDisk> opened;  // a closed disk, kept until the job ends
};

// Null when the disk is not mounted, which sends folder_export_source to the closed-disk branch.
// The handle is copied out while the table is held, so the table itself is free again before the
// slow planning starts.
mount::SharedFsHandle mounted_fs(app::AppState& state, const std::string& space,
                                 const std::string& name) {
    const app::DiskKey key = app::disk_key(space, name);
    return state.mounts.with([&](const auto& mounts) -> mount::SharedFsHandle {
        const auto found = mounts.find(key);
        return found == mounts.end() ? nullptr : found->second->fs;
    });
}

// A plan looks at every file's target and, for a mounted disk, waits for and holds the drive's
// lock: it is made on the job's side, never on the shared runtime.
// The jobs are named before they are awaited: g++ 12 mishandles a lambda made inside an awaited
// expression (one holding a disk's tables comes out damaged).
template <class Plan>
Task<std::expected<FolderExportSource, std::string>> planned_on(boost::asio::any_io_executor pool,
                                                                Plan plan) {
    // Mutable because the plan for a closed disk moves that disk into its result when called; the
    // job can therefore run only once.
    auto job = [plan = std::move(plan)]() mutable {
        return app::JobResult<FolderExportSource>(plan());
    };
    co_return transfer_job_answer(co_await app::run_blocking(std::move(pool), std::move(job)));
}

// Roots and dest are taken by value, since each branch moves them into a job that runs on another
// thread and must not refer to the caller's strings.
Task<std::expected<FolderExportSource, std::string>> folder_export_source(
    app::AppState& state, boost::asio::any_io_executor pool, const engine::Space& space,
    const std::string& space_text, const std::string& name, std::vector<std::string> roots,
    std::string dest) {
    if (mount::SharedFsHandle fs = mounted_fs(state, space_text, name)) {
        auto live = [fs = std::move(fs), roots = std::move(roots), dest = std::move(dest)] {
            transfer::ExportPlan plan = mount::export_locked(*fs, roots, dest);
            // Nothing to keep open here: the mounted disk belongs to the mounts table, and the id
            // is taken from the live file system.
            return FolderExportSource{std::move(plan), mount::export_key_locked(*fs), std::nullopt};
        };
        co_return co_await planned_on(std::move(pool), std::move(live));
    }
    // Only opening the disk happens on this side; collecting its entries goes to the pool with the
    // disk moved into the job.
    auto disk = co_await engine::open_existing_disk(space, name);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    auto closed = [disk = std::move(*disk), roots = std::move(roots),
                   dest = std::move(dest)]() mutable {
        transfer::ExportPlan plan = transfer::collect_export_entries(disk, roots, dest);
        // The id is read while the disk is still in place, ahead of the move into the result
        // below.
        std::string id = state::disk_id_text(disk.disk_id);
        return FolderExportSource{std::move(plan), std::move(id), std::move(disk)};
    };
    co_return co_await planned_on(std::move(pool), std::move(closed));
}

Task<std::expected<transfer::ExportFolderResult, std::string>> export_folder_command(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string name,
    std::vector<std::string> roots, std::string dest, bool zip) {
    auto issued = accept_issued_path(state, dest, kInvalidTargetText);
    if (!issued) co_return std::unexpected(std::move(issued.error()));
    dest = std::move(*issued);
    // Kept in this coroutine to the end, so the disk's operation stays open through planning and
    // export and can supply the progress callback.
    auto access = co_await disk_for_command(state, space, name, "export");
    if (!access) co_return std::unexpected(std::move(access.error()));
    // No roots means the whole disk.
    if (roots.empty()) roots.emplace_back("/");
    // The result stays in a local variable on purpose: the job below receives the plan alone,
    // while the opened disk remains here until the job has been awaited.
    auto source =
        co_await folder_export_source(state, pool, *access->space, space, name, roots, dest);
    if (!source) co_return std::unexpected(std::move(source.error()));

    auto control = app::operation_handle(state, space, name);
    // Started after the plan is made, so the logged time covers the export job without the
    // planning.
    const auto started = std::chrono::steady_clock::now();
    auto exported = transfer_job_answer(co_await export_to_folder_job(
        std::move(pool), state.build_private_runtime, std::move(source->plan), zip,
        access->operation.progress(), std::move(control)));
    if (!exported) co_return std::unexpected(std::move(exported.error()));
    // The page lists the files that failed by their paths alone.
    exported->falliti = std::move(exported->failed_paths);
    // The log gets the disk's id and plain counts, but neither the disk's name nor any file path.
    app::log_timing(fmt::format(
        "export: disco={} formato={} file={} byte={} ms={} incompleti={} gia_presenti={} "
        "falliti={}",
        source->disk_id, zip ? "zip" : "cartella", exported->esportati, exported->byte,
        transfer_elapsed_ms(started), exported->incompleti.size(), exported->gia_presenti.size(),
        exported->falliti.size()));
    co_return std::move(*exported);
}

// In folder mode the answer is the chosen folder joined with the safe name, and that joined
// path is the one issued.
Task<desktop::DialogAnswer> ask_export_target(CommandContext& context, const std::string& name,
                                              bool zip) {
    const std::string safe = package_file_name(name);
    if (zip) {
        desktop::SaveDialog dialog;
        dialog.title = "Salva i file in un archivio";
        dialog.file_name = safe + ".zip";
        dialog.filter = zip_archive_filter();
        co_return co_await ask_issued_path(context, std::move(dialog));
    }
    desktop::FolderDialog dialog;
    dialog.title = "Scegli dove esportare";
    // Asks without issuing, unlike the zip branch: the path that comes back to
    // export_folder_command is the joined one. For folder /home/u and safe name Foto, /home/u/Foto
    // is issued and /home/u is not.
    const desktop::DialogAnswer folder =
        co_await context.app.ask_folder_path(context.call.reply, std::move(dialog));
    if (!folder) co_return std::nullopt;
    std::string target = (std::filesystem::path(*folder) / safe).string();
    context.state->issued_paths->issue(target);
    co_return target;
}

Task<void> scegli_cartella_export(CommandContext& context, std::string name, std::string format) {
    // Exactly "zip" selects the archive; any other text means a folder. esporta_in_cartella makes
    // the same test, so the page must send the same format to both commands for the target to fit
    // the export.
    const desktop::DialogAnswer chosen = co_await ask_export_target(context, name, format == "zip");
    context.call.reply.succeed(issued_path_answer(chosen));
}

Task<void> esporta_in_cartella(CommandContext& context, std::string name, std::string space,
                               std::vector<std::string> roots, std::string dest,
                               std::string format) {
    // Space and name go in here in the opposite order to this function's own parameters. Both are
    // strings, so a swap would still compile and look up the wrong disk.
    const auto exported = co_await export_folder_command(
        *context.state, context.app.long_jobs(), std::move(space), std::move(name),
        std::move(roots), std::move(dest), format == "zip");
    if (exported) {
        // Ordered JSON keeps the fields in the order in which they are written, where the default
        // type would sort them by key.
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*exported));
    } else {
        context.call.reply.fail(exported.error());
    }
}

}  // namespace

CommandRow scegli_cartella_export_row() {
    return async_command<scegli_cartella_export>("scegli_cartella_export", Arg<Text>{"name"},
                                                 Arg<Text>{"formato"});
}

// The keys are listed in the order of the handler's parameters after the context; the two lists
// must change together.
CommandRow esporta_in_cartella_row() {
    return async_command<esporta_in_cartella>("esporta_in_cartella", Arg<Text>{"name"},
                                              Arg<Space>{"space"}, Arg<List<Text>>{"radici"},
                                              Arg<Text>{"dest"}, Arg<Text>{"formato"});
}

}  // namespace velmora::commands
