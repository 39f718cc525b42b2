/*
 * Routes a named call to the function that answers it, by looking the name up in a fixed table.
 * Each function receives the shared application state and replies through the call itself.
 */
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/invoke_handler.hpp>
#include <velmora/app/operations.hpp>

namespace velmora::app {
namespace {

using SyncCommand = void (*)(AppState& state, desktop::Call& call);

struct CommandRow {
    std::string_view name;
    SyncCommand run;
};

void richiesta_importazione(AppState& state, desktop::Call& call) {
    // The pending path is taken and cleared in one step inside the accessor, so it is delivered
    // once: a second request gets null unless a new path has arrived meanwhile.
    auto path = state.pending_import->with(
        [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
    call.reply.succeed(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
}

void stato_operazioni(AppState& state, desktop::Call& call) {
    call.reply.succeed_ordered(list_operations(state));
}

// An argument that is missing or not a text reads as empty, which matches no entry or action.
std::string text_argument(const desktop::Call& call, const char* name) {
    const auto found = call.args.find(name);
    return found != call.args.end() && found->is_string() ? found->get<std::string>() : "";
}

void comando_operazione(AppState& state, desktop::Call& call) {
    call.reply.succeed(command_operation(state, text_argument(call, "space"),
                                         text_argument(call, "name"),
                                         text_argument(call, "azione")));
}

// A new command needs a row here to be reachable. Names must be unique, because the search stops
// at the first match.
constexpr CommandRow kCommands[] = {
    {"richiesta_importazione", richiesta_importazione},
    {"stato_operazioni", stato_operazioni},
    {"comando_operazione", comando_operazione},
};

}  // namespace

// The result says whether the name belongs to this table, not whether the command succeeded. False
// means that no reply was made here.
bool invoke_handler(desktop::App& app, desktop::Call& call) {
    for (const CommandRow& row : kCommands) {
        if (row.name != call.name) continue;
        // The state is looked up only after a name matches, so an unknown name gives false even
        // when no state exists, while a known one gets a failure reply and true.
        auto state = app.state<AppState>();
        if (!state) {
            call.reply.fail("state not managed");
            return true;
        }
        row.run(*state, call);
        return true;
    }
    return false;
}

}  // namespace velmora::app
