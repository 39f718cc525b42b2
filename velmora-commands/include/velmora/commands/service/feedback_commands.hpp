#pragma once
// The rating commands.
//
// feedback_should_prompt (no arguments): null when the configuration's "feedback_optout" is true
// or its "feedback_last_version" is the running version (no random number drawn then); else the
// running version when rating_prompt_due says so for one fresh 32-bit draw of the sources, null
// otherwise.
//
// feedback_dismiss ("kind"): exactly "never" stores "feedback_optout" true through
// app::update_config, a failed write giving the operating system's text (os_error_text.hpp); any
// other kind changes nothing. Answers null.
//
// feedback_send ("rating": a whole number from 0 to 255, else the argument error): outside 1 to
// 5 it fails with "err.voto_non_valido" and nothing is sent. Otherwise it posts one rating
// (version, rating, wall-clock seconds, ensure_install_id, the run's incident id) to
// "/v1/feedback" (post_report_body); a failure is the StorageError's display text and changes
// nothing; after a success "feedback_last_version" becomes the running version (a failed write
// is ignored). Answers null.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<std::string> feedback_should_prompt(
    const std::filesystem::path& config_path, const app::ServiceSources& sources);

[[nodiscard]] std::expected<void, std::string> feedback_dismiss(
    const std::filesystem::path& config_path, const std::string& kind);

[[nodiscard]] Task<std::expected<void, std::string>> feedback_send(app::AppState& state,
                                                                   std::uint8_t rating);

[[nodiscard]] CommandRow feedback_should_prompt_row();
[[nodiscard]] CommandRow feedback_dismiss_row();
[[nodiscard]] CommandRow feedback_send_row();

}  // namespace velmora::commands
