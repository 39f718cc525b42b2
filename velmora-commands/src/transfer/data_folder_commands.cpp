#include <velmora/commands/page_dialogs.hpp>
#include <velmora/commands/transfer/data_folder_commands.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kPickSpaceDirTitle = "Scegli la cartella dello spazio dati Velmora";

Task<std::filesystem::path> session_space_dir(app::AppState& state) {
    const auto session = co_await state.session.mutex.lock();
    co_return state.session.session.space_dir;
}

Task<void> space_dir_command(CommandContext& context) {
    context.call.reply.succeed((co_await session_space_dir(*context.state)).string());
}

Task<void> pick_space_dir_command(CommandContext& context) {
    const std::filesystem::path current = co_await session_space_dir(*context.state);
    desktop::FolderDialog dialog{std::string(kPickSpaceDirTitle), std::nullopt};
    if (!current.empty()) dialog.start_folder = current.string();
    const auto chosen = co_await ask_issued_path(context, std::move(dialog));
    context.call.reply.succeed(chosen ? nlohmann::json(*chosen) : nlohmann::json(nullptr));
}

}  // namespace

CommandRow space_dir_row() {
    return async_command<space_dir_command>("space_dir");
}

CommandRow pick_space_dir_row() {
    return async_command<pick_space_dir_command>("pick_space_dir");
}

}  // namespace velmora::commands
