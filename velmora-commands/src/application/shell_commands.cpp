/*
 * Connects the page to what the program does around its windows: a pending package import, running
 * operations, the lock warning, the beta conditions, quitting and signing out. The handlers work
 * on the shared state in the context, leave the real work to the app functions and turn the result
 * into a reply. Signing out is the one coroutine here, as it awaits app::logout.
 */
#include <nlohmann/json.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/logout.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/commands/application/shell_commands.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>

namespace velmora::commands {
namespace {

// The path is issued as it is handed out, so the package commands take it back from the page as
// they would a dialog's answer.
void richiesta_importazione(CommandContext& context) {
    // Taken and cleared in one step under the lock, so a pending path is handed out once; the next
    // call finds nothing and answers null.
    auto path = context.state->pending_import->with(
        [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
    if (!path) return context.call.reply.succeed(nullptr);
    // Issued before the reply, so that the path is already known when the page sends it back.
    context.state->issued_paths->issue(*path);
    context.call.reply.succeed(issued_path_answer(path));
}

void stato_operazioni(CommandContext& context) {
    context.call.reply.succeed_ordered(app::list_operations(*context.state));
}

void comando_operazione(CommandContext& context, std::string name, std::string space,
                        std::string azione) {
    // The space comes before the name here, the reverse of this handler's own order; as all are
    // strings, a swap is easy to miss.
    context.call.reply.succeed(app::command_operation(*context.state, space, name, azione));
}

// The user chose to quit anyway: no more checks for copies or open files.
void quit_anyway(CommandContext& context) {
    // The reply goes first, because the program may be gone once the exit has begun.
    context.call.reply.succeed(nullptr);
    app::exit_app(context.app);
}

void conferma_blocco_finestra(CommandContext& context) {
    context.state->lock_warning_active = false;
    // The main window may not exist; the lock is requested all the same.
    if (auto window = context.app.window("main")) window->hide();
    app::request_session_lock(context.app);
    context.call.reply.succeed(nullptr);
}

void annulla_blocco_finestra(CommandContext& context) {
    context.state->lock_warning_active = false;
    context.call.reply.succeed(nullptr);
}

void beta_da_accettare(CommandContext& context) {
    const app::Config config = app::load_config(context.state->config_path);
    // Null when the accepted conditions are the current ones, otherwise the conditions still to
    // accept. Both branches are made json because the conditional operator needs one common type.
    context.call.reply.succeed(config.beta_accettata == kBetaConditions
                                   ? nlohmann::json(nullptr)
                                   : nlohmann::json(kBetaConditions));
}

Task<void> logout(CommandContext& context, std::optional<bool> force) {
    const auto signed_out =
        co_await app::logout(context.state, force.value_or(false), context.app.blocking_pool());
    if (signed_out) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(signed_out.error());
    }
}

}  // namespace

void add_shell_commands(CommandTable& table) {
    table.add(sync_command<richiesta_importazione>("richiesta_importazione"));
    table.add(sync_command<stato_operazioni>("stato_operazioni"));
    table.add(sync_command<comando_operazione>("comando_operazione", Arg<Text>{"name"},
                                               Arg<Space>{"space"}, Arg<Text>{"azione"}));
    // Two command names share one handler, so a change to quit_anyway affects both.
    table.add(sync_command<quit_anyway>("chiudi_app"));
    table.add(sync_command<quit_anyway>("quit_force"));
    table.add(sync_command<conferma_blocco_finestra>("conferma_blocco_finestra"));
    table.add(sync_command<annulla_blocco_finestra>("annulla_blocco_finestra"));
    table.add(sync_command<beta_da_accettare>("beta_da_accettare"));
    table.add(async_command<logout>("logout", Arg<Optional<Bool>>{"force"}));
}

}  // namespace velmora::commands
