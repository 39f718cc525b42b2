/*
 * Ties the paths a page may use to the ones the user picked in a dialog. Each dialog answer is
 * recorded in the shared issued_paths before it goes back, then turned into page text; when the
 * page later sends that text, it is decoded and looked up in the same record. A path is therefore
 * accepted only after it has been issued.
 */
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/desktop/page_path_text.hpp>

namespace velmora::commands {
namespace {

// A path holding a NUL names no file: it is answered as a cancel, never issued.
desktop::DialogAnswer noted_answer(const CommandContext& context, desktop::DialogAnswer answer) {
    if (!answer || answer->contains('\0')) return std::nullopt;
    context.state->issued_paths->issue(*answer);
    return answer;
}

}  // namespace

Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context, desktop::SaveDialog dialog) {
    co_return noted_answer(
        context, co_await context.app.ask_save_path(context.call.reply, std::move(dialog)));
}

Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context, desktop::OpenDialog dialog) {
    co_return noted_answer(
        context, co_await context.app.ask_open_path(context.call.reply, std::move(dialog)));
}

Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context, desktop::FolderDialog dialog) {
    co_return noted_answer(
        context, co_await context.app.ask_folder_path(context.call.reply, std::move(dialog)));
}

// A cancelled dialog becomes JSON null, which the page can tell apart from any path text.
nlohmann::json issued_path_answer(const desktop::DialogAnswer& path) {
    return path ? nlohmann::json(desktop::page_text_of_path(*path)) : nlohmann::json(nullptr);
}

// The lookup uses the decoded path, because that is the form noted_answer recorded, not the page
// text. Undecodable text and a path that was never issued both give the caller's refusal, so the
// answer does not reveal which it was.
std::expected<std::string, std::string> accept_issued_path(const app::AppState& state,
                                                           std::string_view text,
                                                           std::string_view refusal) {
    std::optional<std::string> path = desktop::path_of_page_text(text);
    if (path && state.issued_paths->issued(*path)) return std::move(*path);
    return std::unexpected(std::string(refusal));
}

}  // namespace velmora::commands
