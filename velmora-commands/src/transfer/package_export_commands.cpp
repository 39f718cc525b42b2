/*
 * Exports a disk to a package file in two page calls. The first opens a save dialog and answers
 * with the chosen path; the second takes a path back as `dest`, puts it through accept_issued_path
 * and runs the export on the long-jobs pool. Between the two steps stand the refusal of a mounted
 * disk and the access to it, and the first step that fails ends the command with its text. The
 * handlers turn that outcome into the page's reply.
 */
#include <fmt/format.h>

#include <chrono>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/commands/transfer/package_export_commands.hpp>
#include <velmora/commands/transfer/package_file_name.hpp>

#include "transfer_command_steps.hpp"

namespace velmora::commands {
namespace {

std::string close_before_package_error() {
    return app::i18n_error("err.chiudi_prima.pacchetto", {},
                           "Chiudi il disco prima di esportarlo.");
}

// Takes the report by value so that the list and the path can be moved out of it.
PackageExportResult package_export_result(transfer::ExportPackageResult report) {
    return {report.chunk, report.byte, std::move(report.mancanti), std::move(report.percorso),
            report.da_cache};
}

Task<std::expected<PackageExportResult, std::string>> export_package_command(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string name,
    std::string dest) {
    auto issued = accept_issued_path(state, dest, kInvalidTargetText);
    if (!issued) co_return std::unexpected(std::move(issued.error()));
    dest = std::move(*issued);
    // Asked before the access is awaited, so that a mounted disk is refused without going through
    // disk_for_command.
    if (transfer_disk_in_mount_table(state, space, name)) {
        co_return std::unexpected(close_before_package_error());
    }
    auto access = co_await disk_for_command(state, space, name, "pacchetto");
    if (!access) co_return std::unexpected(std::move(access.error()));
    // Asked again because the coroutine may have been suspended while it awaited the access, and
    // the disk may have been mounted in that time.
    if (transfer_disk_in_mount_table(state, space, name)) {
        co_return std::unexpected(close_before_package_error());
    }
    auto control = app::operation_handle(state, space, name);
    // Wall-clock time goes into the export, while the duration is measured on the steady clock,
    // which a change of the system time does not move.
    const std::uint64_t exported_at = app::unix_now_secs();
    const auto started = std::chrono::steady_clock::now();
    // `access` is a local of the coroutine, so it outlives this await and the progress taken from
    // its operation keeps its owner until the job has answered.
    auto exported = transfer_job_answer(co_await export_package_job(
        std::move(pool), state.build_private_runtime, access->space, name, std::move(dest),
        access->operation.progress(), exported_at, std::move(control)));
    if (!exported) co_return std::unexpected(std::move(exported.error()));
    // Logged before the return below, which moves `exported` away: the count of `mancanti` has to
    // be read while the list is still there.
    app::log_timing(fmt::format("pacchetto.export: chunk={} byte={} ms={} da_cache={} mancanti={}",
                                exported->chunk, exported->byte, transfer_elapsed_ms(started),
                                exported->da_cache, exported->mancanti.size()));
    co_return package_export_result(std::move(*exported));
}

Task<void> scegli_file_pacchetto(CommandContext& context, std::string name) {
    desktop::SaveDialog dialog;
    dialog.title = "Salva il disco Velmora (cifrato)";
    dialog.file_name = package_file_name(name) + ".velmora";
    dialog.filter = disk_package_filter();
    const desktop::DialogAnswer chosen = co_await ask_issued_path(context, std::move(dialog));
    context.call.reply.succeed(issued_path_answer(chosen));
}

Task<void> esporta_disco_cifrato(CommandContext& context, std::string name, std::string space,
                                 std::string dest) {
    // The handler receives name, then space, but the helper wants space first. Both are plain
    // strings, so a swap would still compile.
    const auto exported =
        co_await export_package_command(*context.state, context.app.long_jobs(), std::move(space),
                                        std::move(name), std::move(dest));
    if (exported) {
        // An ordered_json keeps its fields in the order in which they were inserted; a plain json
        // object would sort them by key.
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*exported));
    } else {
        context.call.reply.fail(exported.error());
    }
}

}  // namespace

CommandRow scegli_file_pacchetto_row() {
    return async_command<scegli_file_pacchetto>("scegli_file_pacchetto", Arg<Text>{"name"});
}

// The arguments stand in the order of the handler's parameters after the context: name, space,
// dest.
CommandRow esporta_disco_cifrato_row() {
    return async_command<esporta_disco_cifrato>("esporta_disco_cifrato", Arg<Text>{"name"},
                                                Arg<Space>{"space"}, Arg<Text>{"dest"});
}

}  // namespace velmora::commands
