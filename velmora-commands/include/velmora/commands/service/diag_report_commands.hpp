#pragma once
// The diagnostic report commands.
//
// diag_consent_get (no arguments): the configuration's "diag_consent" as stored, "unset" when it
// is empty. Never fails.
//
// diag_consent_set ("mode"): stores exactly "auto", "manual" or "unset" through
// app::update_config; any other text fails with "err.consenso_non_valido" and writes nothing; a
// failed write gives the operating system's text (os_error_text.hpp) and leaves the file as it was.
// Answers null.
//
// send_diag_report ("context": a text, or null or absent for none): builds one report with the
// installation id (ensure_install_id) and build_diag_lines, and posts it to "/v1/error-report"
// (post_report_body). Answers null; a failure is the StorageError's display text, and the
// report is dropped.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] std::string diag_consent_get(const std::filesystem::path& config_path);

[[nodiscard]] std::expected<void, std::string> diag_consent_set(
    const std::filesystem::path& config_path, const std::string& mode);

[[nodiscard]] Task<std::expected<void, std::string>> send_diag_report(
    app::AppState& state, std::optional<std::string> context);

[[nodiscard]] CommandRow diag_consent_get_row();
[[nodiscard]] CommandRow diag_consent_set_row();
[[nodiscard]] CommandRow send_diag_report_row();

}  // namespace velmora::commands
