/*
 * Imports a disk package in three page calls: choose the file, peek at its manifest, import it.
 * The handlers pass their arguments to a command coroutine and turn its outcome into the reply;
 * the coroutine returns the text of the first step that fails. Peeking settles the path and the
 * space, then reads the manifest on the blocking pool. Importing also settles the name and the
 * destination storage, takes an operation under a temporary key made from the file's stem, and
 * runs on the long-jobs pool.
 */
#include <fmt/format.h>

#include <chrono>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/storage_labels.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/disks/typable_disk_name.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/commands/transfer/package_import_commands.hpp>
#include <velmora/transfer/package_import.hpp>

#include "transfer_command_steps.hpp"

namespace velmora::commands {
namespace {

// Stands in for the stem in package_stem when the path ends in nothing that can serve as a name.
constexpr std::string_view kNoStem = "\u2026";

// The name shown is the one the import would give.
PackagePeek package_peek(state::Manifesto manifest) {
    return {transfer::importable_package_name(std::move(manifest.nome)),
            std::move(manifest.descrizione),
            manifest.chunk,
            manifest.byte,
            manifest.dimensione,
            manifest.esportato_il};
}

// Takes no disk access and no operation, unlike the import: the job gets just the chosen space and
// the file.
Task<std::expected<PackagePeek, std::string>> peek_package_command(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string file) {
    auto issued = accept_issued_path(state, file, kInvalidPathText);
    if (!issued) co_return std::unexpected(std::move(issued.error()));
    file = std::move(*issued);
    auto chosen = co_await chosen_space(state, std::move(space));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    auto manifest = transfer_job_answer(
        co_await peek_package_job(std::move(pool), std::move(*chosen), std::move(file)));
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));
    co_return package_peek(std::move(*manifest));
}

Task<std::expected<PackageImportResult, std::string>> import_package_command(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string file,
    std::string destination_id, std::optional<std::string> name) {
    // Checked before anything is awaited. An absent name is checked as empty text, but the job
    // later receives the optional itself, so absent and empty stay distinct there.
    if (auto typable = typable_disk_name(name.value_or("")); !typable) {
        co_return std::unexpected(std::move(typable.error()));
    }
    auto issued = accept_issued_path(state, file, kInvalidPathText);
    if (!issued) co_return std::unexpected(std::move(issued.error()));
    file = std::move(*issued);
    // `space` is copied here, not moved as in the peek, because the operation calls below still
    // need it.
    auto chosen = co_await chosen_space(state, space);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    // Settled before disk_for_command, so that a destination that fails returns before the entry
    // and the lock are taken.
    auto destination = co_await destination_storage(std::move(destination_id), state, *chosen);
    if (!destination) co_return std::unexpected(std::move(destination.error()));

    // The disk has no name yet: the entry and the lock go by the stem with the import marker,
    // apart from those of a disk that bears the stem as its name.
    const std::string key = package_stem(file) + std::string(app::kImportSuffix);
    // For "/tmp/foto.velmora" the key is "foto" followed by kImportSuffix. Files with the same
    // stem in different folders give the same key. It had to be built before `file` is moved into
    // the job.
    auto access = co_await disk_for_command(state, space, key, "importazione");
    if (!access) co_return std::unexpected(std::move(access.error()));
    // The backends must be described here, before they are moved into `target` below.
    app::set_operation_provider(state, space, key, app::describe_storages(destination->backends));
    auto control = app::operation_handle(state, space, key);
    const auto started = std::chrono::steady_clock::now();
    transfer::ImportDestination target{std::move(destination->backends), destination->data,
                                       destination->parity};
    // `access` stays alive in the coroutine across this await, and the progress handed to the job
    // comes from its operation.
    auto imported = transfer_job_answer(co_await import_package_job(
        std::move(pool), state.build_private_runtime, access->space, std::move(file),
        std::move(name), std::move(target), access->operation.progress(), std::move(control)));
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    app::log_timing(fmt::format("pacchetto.import: chunk={} byte={} ms={}", imported->chunk,
                                imported->byte, transfer_elapsed_ms(started)));
    // The name in the answer comes from the import's report, not from the `name` argument, which
    // may be absent and has been moved away.
    co_return PackageImportResult{std::move(imported->nome), imported->chunk, imported->byte};
}

Task<void> scegli_pacchetto_da_importare(CommandContext& context) {
    desktop::OpenDialog dialog;
    dialog.title = "Scegli il disco Velmora da importare";
    dialog.filter = disk_package_filter();
    const desktop::DialogAnswer chosen = co_await ask_issued_path(context, std::move(dialog));
    // The page gets the choice in the same form as from the export's dialog, and its path comes
    // back as `file` through accept_issued_path.
    context.call.reply.succeed(issued_path_answer(chosen));
}

Task<void> sbircia_pacchetto(CommandContext& context, std::string file, std::string space) {
    // The command takes space before file, the reverse of this handler's own parameters; both are
    // strings, so the compiler would not notice a swap.
    const auto peeked = co_await peek_package_command(*context.state, context.app.blocking_pool(),
                                                      std::move(space), std::move(file));
    if (peeked) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*peeked));
    } else {
        context.call.reply.fail(peeked.error());
    }
}

Task<void> importa_disco_cifrato(CommandContext& context, std::string file, std::string space,
                                 std::string destination, std::optional<std::string> name) {
    // Runs on the long-jobs pool, where the peek uses the blocking pool. Here too space goes
    // before file.
    const auto imported =
        co_await import_package_command(*context.state, context.app.long_jobs(), std::move(space),
                                        std::move(file), std::move(destination), std::move(name));
    if (imported) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*imported));
    } else {
        context.call.reply.fail(imported.error());
    }
}

}  // namespace

// Takes the last component of a path without its last extension: "/x/foto.velmora" gives "foto"
// and "a.b.velmora" gives "a.b". The result is never empty, so the import key always has something
// before its suffix.
std::string package_stem(std::string_view path) {
    // Both separators count on every platform, so "C:\d\foto.velmora" also gives "foto".
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? path : path.substr(separator + 1);
    // Catches a bare drive such as "C:", which is two characters long and names no file.
    const bool drive = last.size() == 2 && last[1] == ':';
    // An empty last part comes from an empty path or from one that ends in a separator.
    if (last.empty() || last == ".." || last == "." || drive) return std::string(kNoStem);
    const std::size_t dot = last.rfind('.');
    // A dot in first place belongs to the name: ".velmora" is returned whole, since cutting there
    // would leave nothing.
    if (dot == std::string_view::npos || dot == 0) return std::string(last);
    return std::string(last.substr(0, dot));
}

CommandRow scegli_pacchetto_da_importare_row() {
    return async_command<scegli_pacchetto_da_importare>("scegli_pacchetto_da_importare");
}

CommandRow sbircia_pacchetto_row() {
    return async_command<sbircia_pacchetto>("sbircia_pacchetto", Arg<Text>{"file"},
                                            Arg<Space>{"space"});
}

// The page's keys "destinazione" and "nome" fill the parameters `destination` and `name` by
// position. "nome" may be left out, and the handler then gets an empty optional.
CommandRow importa_disco_cifrato_row() {
    return async_command<importa_disco_cifrato>("importa_disco_cifrato", Arg<Text>{"file"},
                                                Arg<Space>{"space"}, Arg<Text>{"destinazione"},
                                                Arg<Optional<Text>>{"nome"});
}

}  // namespace velmora::commands
