#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/invoke_handler.hpp>

namespace velmora::app {
namespace {

using SyncCommand = void (*)(AppState& state, desktop::Call& call);

struct CommandRow {
    std::string_view name;
    SyncCommand run;
};

void richiesta_importazione(AppState& state, desktop::Call& call) {
    auto path = state.pending_import->with(
        [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
    call.reply.succeed(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
}

constexpr CommandRow kCommands[] = {
    {"richiesta_importazione", richiesta_importazione},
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
        row.run(*state, call);
        return true;
    }
    return false;
}

}  // namespace velmora::app
