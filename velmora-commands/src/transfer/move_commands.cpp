/*
 * Moves a disk to another storage in two separate commands. The first checks that the source is
 * complete and copies its blocks to the destination; the second checks the destination and then
 * frees the source. Both need the disk closed and keep its access for the whole run, report
 * progress through a second operation for the other storage, and run their checks and transfers as
 * jobs on the pool. The answer of the first tells the page, through `pronto`, whether the copy is
 * complete.
 */
#include <fmt/format.h>

#include <chrono>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/storage_labels.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/commands/transfer/move_commands.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/transfer/move_refusals.hpp>

#include "transfer_command_steps.hpp"

namespace velmora::commands {
namespace {

std::string close_before_move_error() {
    return app::i18n_error("err.chiudi_prima.spostamento", {},
                           "Chiudi il disco prima di spostarlo.");
}

// The count travels as parameter n for the translated text; the fallback text here does not show
// it.
std::string source_incomplete_error(std::size_t missing) {
    const std::string count = std::to_string(missing);
    const app::ErrorParameter parameters[] = {{"n", count}};
    return app::i18n_error("err.sposta.sorgente_incompleta", parameters,
                           "Al disco mancano dei blocchi sullo storage attuale: esegui «Controlla "
                           "il disco» prima di spostarlo.");
}

std::string destination_incomplete_error(std::size_t missing) {
    const std::string count = std::to_string(missing);
    const app::ErrorParameter parameters[] = {{"n", count}};
    return app::i18n_error("err.sposta.destinazione_incompleta", parameters,
                           "Sullo storage nuovo mancano dei blocchi: lo spostamento non e' "
                           "completo e la sorgente non si tocca.");
}

// Logs counts and time only, without the disk's name or its storages.
void log_move(const CopyResult& result, std::uint64_t ms) {
    app::log_timing(fmt::format(
        "spostamento: copiati={} byte={} ms={} gia={} non_letti={} mancanti={} pronto={}",
        result.copiati, result.byte, ms, result.gia_a_destinazione, result.non_letti,
        result.mancanti, result.pronto));
}

// The disk's lock held, and the disk still out of the mounted-disks table.
Task<std::expected<DiskAccess, std::string>> closed_disk_for_move(app::AppState& state,
                                                                  const std::string& space,
                                                                  const std::string& name,
                                                                  std::string tag) {
    // Refuses an open disk at once, before waiting for its lock.
    if (transfer_disk_in_mount_table(state, space, name)) {
        co_return std::unexpected(close_before_move_error());
    }
    auto access = co_await disk_for_command(state, space, name, std::move(tag));
    // The disk may have been mounted during the wait, so the table is read again with the lock
    // held. A failed access skips this test and is returned with its own error, while a refusal
    // here lets the access go as the function returns.
    if (access && transfer_disk_in_mount_table(state, space, name)) {
        co_return std::unexpected(close_before_move_error());
    }
    co_return std::move(access);
}

// A catalog that cannot be read is an error, but a name absent from it is not: move_source then
// answers with the local storage.
Task<std::expected<MoveSource, std::string>> read_move_source(const engine::Space& space,
                                                              std::string_view name) {
    const auto catalog = co_await state::load_active_disk_entries(space.records());
    if (!catalog) co_return std::unexpected(catalog.error().message());
    co_return move_source(*catalog, name);
}

Task<std::expected<CopyResult, std::string>> move_disk_command(app::AppState& state,
                                                               boost::asio::any_io_executor pool,
                                                               std::string space, std::string name,
                                                               std::string destination_id) {
    auto access = co_await closed_disk_for_move(state, space, name, "spostamento");
    if (!access) co_return std::unexpected(std::move(access.error()));
    app::set_operation_detail(state, space, name, "sorgente");
    auto control = app::operation_handle(state, space, name);
    // Settled before the source is checked, so an unusable destination is refused without going
    // through the disk's blocks.
    auto destination =
        co_await destination_storage(std::move(destination_id), state, access->space);
    if (!destination) co_return std::unexpected(std::move(destination.error()));

    // The job answers with the blocks it did not find. A single one is enough to refuse, and that
    // happens before anything is copied.
    const auto missing = transfer_job_answer(
        co_await check_move_source_job(pool, state.build_private_runtime, access->space, name));
    if (!missing) co_return std::unexpected(missing.error());
    if (!missing->empty()) co_return std::unexpected(source_incomplete_error(missing->size()));

    // Describes the backends now because they are moved into `target` further down. The guard must
    // also outlive the job, since the progress callback is built on it.
    const app::OperationGuard side =
        app::begin_move_operation(state, space, name, "spostamento", "destinazione",
                                  app::describe_storages(destination->backends));
    state::ProgressCallback progress =
        app::move_progress_callback(side, access->operation.progress());
    // Read before the job, so that the answer describes the storage the disk was on when the move
    // began.
    auto source = co_await read_move_source(*access->space, name);
    if (!source) co_return std::unexpected(std::move(source.error()));

    // Two clocks for two uses: the wall-clock second goes to the job as the start of the move,
    // while the steady clock measures the time taken and is not upset if the system clock is
    // changed.
    const std::uint64_t started_at = app::unix_now_secs();
    const auto started = std::chrono::steady_clock::now();
    transfer::MoveDestination target{std::move(destination->backends), destination->data,
                                     destination->parity};
    const auto moved = co_await move_disk_job(pool, state.build_private_runtime, access->space,
                                              name, std::move(target), started_at,
                                              std::move(progress), std::move(control));
    // Two layers of result: the outer error means the job gave no outcome and goes through the
    // session-expired text; the inner one is the move's own failure and has its own wording.
    if (!moved) co_return std::unexpected(app::session_expired_error(moved.error()));
    if (!*moved) co_return std::unexpected(transfer::move_failure_text(moved->error()));
    CopyResult result = copy_result(**moved, std::move(*source));
    log_move(result, transfer_elapsed_ms(started));
    co_return result;
}

// Frees the source only after the destination check has come back empty. The disk's access is held
// across both steps, so the check and the freeing belong to one operation on a closed disk.
Task<std::expected<std::uint64_t, std::string>> finish_move_command(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string name) {
    auto access = co_await closed_disk_for_move(state, space, name, "liberazione");
    if (!access) co_return std::unexpected(std::move(access.error()));
    const auto missing = transfer_job_answer(co_await check_move_destination_job(
        pool, state.build_private_runtime, access->space, name));
    if (!missing) co_return std::unexpected(missing.error());
    if (!missing->empty()) {
        co_return std::unexpected(destination_incomplete_error(missing->size()));
    }

    auto source = co_await read_move_source(*access->space, name);
    if (!source) co_return std::unexpected(std::move(source.error()));
    // For a disk on the local storage the provider is empty, and the operation is shown without a
    // storage description.
    const app::OperationGuard side = app::begin_move_operation(
        state, space, name, "liberazione", "sorgente", std::move(source->provider));
    // No second callback is passed here, unlike in move_disk_command, so progress goes to the
    // `side` operation alone.
    const auto freed = co_await finish_move_job(pool, state.build_private_runtime, access->space,
                                                name, app::move_progress_callback(side, nullptr));
    if (!freed) co_return std::unexpected(app::session_expired_error(freed.error()));
    // Same two layers as in move_disk_command: the job first, then the move itself.
    if (!*freed) co_return std::unexpected(transfer::move_failure_text(freed->error()));
    co_return **freed;
}

Task<void> sposta_disco(CommandContext& context, std::string name, std::string space,
                        std::string destination) {
    // The helper takes space before name, the reverse of this handler's order; as both are
    // strings, the compiler would not notice a swap.
    const auto moved =
        co_await move_disk_command(*context.state, context.app.long_jobs(), std::move(space),
                                   std::move(name), std::move(destination));
    if (moved) {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*moved));
    } else {
        context.call.reply.fail(moved.error());
    }
}

Task<void> concludi_spostamento(CommandContext& context, std::string name, std::string space) {
    const auto freed = co_await finish_move_command(*context.state, context.app.long_jobs(),
                                                    std::move(space), std::move(name));
    if (freed) {
        context.call.reply.succeed(*freed);
    } else {
        context.call.reply.fail(freed.error());
    }
}

}  // namespace

// The first entry with this name decides. With at least one backend it gives "byo" and a
// description of the backends; an entry without backends, or no entry at all, gives "local" and no
// provider.
MoveSource move_source(std::span<const state::DiskEntry> catalog, std::string_view name) {
    for (const state::DiskEntry& entry : catalog) {
        if (entry.name != name) continue;
        if (entry.backends.empty()) break;
        return {"byo", app::describe_storages(entry.backends)};
    }
    return {"local", std::nullopt};
}

// Turns the job's outcome into the page's answer. Ten blocks copied, no failed chunk, none missing
// and no interruption give copiati 10 and pronto true; one failed chunk gives non_letti 1 and
// pronto false, whatever the other counts say.
CopyResult copy_result(const transfer::MoveOutcome& outcome, MoveSource source) {
    const bool verified = outcome.missing != transfer::kNotVerified;
    CopyResult result;
    result.copiati = outcome.copied;
    result.byte = outcome.copied_bytes;
    result.gia_a_destinazione = outcome.already_there;
    result.non_letti = outcome.failed_chunks.size();
    result.interrotto = outcome.interrupted;
    // An unverified copy shows 0 here, so this field alone does not prove that nothing is missing.
    result.mancanti = verified ? outcome.missing : 0;
    // Tests outcome.missing and not mancanti, whose 0 can also mean that no check was made.
    result.pronto = !outcome.interrupted && result.non_letti == 0 && outcome.missing == 0;
    result.sorgente_tipo = std::move(source.tipo);
    result.sorgente_provider = std::move(source.provider);
    return result;
}

// The page's key is "destinazione", while the handler calls the same value `destination`; what
// ties them is their place in the list.
CommandRow sposta_disco_row() {
    return async_command<sposta_disco>("sposta_disco", Arg<Text>{"name"}, Arg<Space>{"space"},
                                       Arg<Text>{"destinazione"});
}

CommandRow concludi_spostamento_row() {
    return async_command<concludi_spostamento>("concludi_spostamento", Arg<Text>{"name"},
                                               Arg<Space>{"space"});
}

}  // namespace velmora::commands
