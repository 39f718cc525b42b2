#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/json_reasons.hpp>
#include <velmora/app/logout.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/session_lock.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/commands/invoke_handler.hpp>

namespace velmora::commands {

using app::AppState;
namespace {

// Every command gets the run and the application state; those that run as a task of the shared
// runtime keep the state and answer when they end.
using Command = void (*)(desktop::App& app, std::shared_ptr<AppState> state, desktop::Call& call);

struct CommandRow {
    std::string_view name;
    Command run;
};

void richiesta_importazione(desktop::App& /*app*/, std::shared_ptr<AppState> state,
                            desktop::Call& call) {
    auto path = state->pending_import->with(
        [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
    call.reply.succeed(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
}

void stato_operazioni(desktop::App& /*app*/, std::shared_ptr<AppState> state, desktop::Call& call) {
    call.reply.succeed_ordered(app::list_operations(*state));
}

// The text argument `key`, or the invalid-arguments failure naming it.
std::optional<std::string> text_argument(desktop::Call& call, const std::string& key) {
    const auto found = call.args.find(key);
    if (found != call.args.end() && found->is_string()) return found->get<std::string>();
    const std::string reason = found == call.args.end() ? "missing field `" + key + "`"
                                                        : app::invalid_type_reason(*found, "a string");
    call.reply.fail("invalid args `" + key + "` for command `" + call.name + "`: " + reason);
    return std::nullopt;
}

void comando_operazione(desktop::App& /*app*/, std::shared_ptr<AppState> state,
                        desktop::Call& call) {
    const auto name = text_argument(call, "name");
    if (!name) return;
    const auto space = text_argument(call, "space");
    if (!space) return;
    const auto azione = text_argument(call, "azione");
    if (!azione) return;
    call.reply.succeed(app::command_operation(*state, *space, *name, *azione));
}

// The page answers the quit and lock warnings. The user chose to quit anyway: no more checks
// for copies or open files.
void quit_anyway(desktop::App& app, std::shared_ptr<AppState> /*state*/, desktop::Call& call) {
    call.reply.succeed(nullptr);
    app::exit_app(app);
}

void conferma_blocco_finestra(desktop::App& app, std::shared_ptr<AppState> state,
                              desktop::Call& call) {
    state->lock_warning_active = false;
    if (auto window = app.window("main")) window->hide();
    app::request_session_lock(app);
    call.reply.succeed(nullptr);
}

void annulla_blocco_finestra(desktop::App& /*app*/, std::shared_ptr<AppState> state,
                             desktop::Call& call) {
    state->lock_warning_active = false;
    call.reply.succeed(nullptr);
}

constexpr CommandRow kCommands[] = {
    {"richiesta_importazione", richiesta_importazione},
    {"stato_operazioni", stato_operazioni},
    {"comando_operazione", comando_operazione},
    {"chiudi_app", quit_anyway},
    {"quit_force", quit_anyway},
    {"conferma_blocco_finestra", conferma_blocco_finestra},
    {"annulla_blocco_finestra", annulla_blocco_finestra},
    {"logout", app::logout_command},
};

}  // namespace

bool invoke_handler(desktop::App& app, desktop::Call& call) {
    for (const CommandRow& row : kCommands) {
        if (row.name != call.name) continue;
        auto state = app.state<AppState>();
        if (!state) {
            call.reply.fail("state not managed");
            return true;
        }
        row.run(app, std::move(state), call);
        return true;
    }
    return false;
}

}  // namespace velmora::commands
