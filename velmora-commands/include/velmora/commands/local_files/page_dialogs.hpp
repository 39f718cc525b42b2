#pragma once
// The file dialogs as the commands show them (desktop/save_dialog.hpp), asked of the page that
// made the call. A chosen path is noted among the run's issued paths (app/issued_paths.hpp)
// before it is answered, so a later call may hand it back; a cancel answers none, and so does a
// path holding a NUL, which names no file and is never issued.
//
// A path travels to the page and back in the page's text form (desktop/page_path_text.hpp),
// since a name that is not UTF-8 has no JSON text of its own: issued_path_answer is what a
// command answers for an issued path (null for a cancel), and accept_issued_path reads the
// text the page sends back.
//
// accept_issued_path: the check of a path the page sends back, before any work: the real path
// of a text naming a path this run issued; anything else fails with `refusal`.
// kInvalidPathText is the refusal for the "file" and "path" arguments, kInvalidTargetText
// (user_file_write.hpp) the one for "dest".
//
// The shared runtime; the dialogs hold no thread while they wait.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/desktop/save_dialog.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::string_view kInvalidPathText = "Percorso non valido.";

[[nodiscard]] Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context,
                                                          desktop::SaveDialog dialog);
[[nodiscard]] Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context,
                                                          desktop::OpenDialog dialog);
[[nodiscard]] Task<desktop::DialogAnswer> ask_issued_path(CommandContext& context,
                                                          desktop::FolderDialog dialog);

[[nodiscard]] nlohmann::json issued_path_answer(const desktop::DialogAnswer& path);

[[nodiscard]] std::expected<std::string, std::string> accept_issued_path(const app::AppState& state,
                                                                         std::string_view text,
                                                                         std::string_view refusal);

}  // namespace velmora::commands
