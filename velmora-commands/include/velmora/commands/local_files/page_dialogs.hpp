#pragma once
// The file dialogs as the commands show them (desktop/save_dialog.hpp), asked of the page that
// made the call. A chosen path is noted among the run's issued paths (app/issued_paths.hpp)
// before it is answered, so a later call may hand it back; a cancel answers none.
//
// accept_issued_path: the check of a path the page sends back, before any work: a path this
// run issued passes; anything else fails with `refusal`. kInvalidPathText is the refusal for
// the "file" and "path" arguments, kInvalidTargetText (user_file_write.hpp) the one for "dest".
//
// The shared runtime; the dialogs hold no thread while they wait.

#include <expected>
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

[[nodiscard]] std::expected<void, std::string> accept_issued_path(const app::AppState& state,
                                                                  std::string_view path,
                                                                  std::string_view refusal);

}  // namespace velmora::commands
