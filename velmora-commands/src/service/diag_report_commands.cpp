/*
 * Serves the page's commands for reading and setting the diagnostics consent and for sending a
 * report. Each row binds a command name and its arguments to a small coroutine body, which calls
 * the plain function below and passes the outcome to the reply. The consent lives in the config
 * file, so it is loaded again on each read and no copy is held here.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/service/diag_report.hpp>
#include <velmora/commands/service/diag_report_commands.hpp>
#include <velmora/commands/service/report_ids.hpp>
#include <velmora/commands/service/report_post.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>

namespace velmora::commands {
namespace {

bool is_consent_mode(const std::string& mode) {
    return mode == "auto" || mode == "manual" || mode == "unset";
}

Task<void> diag_consent_get_body(CommandContext& context) {
    context.call.reply.succeed_ordered(diag_consent_get(context.state->config_path));
    // Nothing is awaited, but the co_return is what makes this function a coroutine that yields a
    // Task.
    co_return;
}

Task<void> diag_consent_set_body(CommandContext& context, std::string mode) {
    reply_outcome(context.call.reply, diag_consent_set(context.state->config_path, mode));
    co_return;
}

Task<void> send_diag_report_body(CommandContext& context, std::optional<std::string> text) {
    reply_outcome(context.call.reply, co_await send_diag_report(*context.state, std::move(text)));
}

}  // namespace

std::string diag_consent_get(const std::filesystem::path& config_path) {
    std::string stored = app::load_config(config_path).diag_consent;
    // A config without a stored choice reads as "unset", the same answer as when that word was
    // saved, so callers see one value for both.
    return stored.empty() ? "unset" : stored;
}

std::expected<void, std::string> diag_consent_set(const std::filesystem::path& config_path,
                                                  const std::string& mode) {
    // Checked before the config is touched, so an unknown mode leaves the file unchanged.
    if (!is_consent_mode(mode)) {
        return std::unexpected(
            app::i18n_error("err.consenso_non_valido", {}, "Modalità di consenso non valida."));
    }
    const auto saved =
        app::update_config(config_path, [&](app::Config& config) { config.diag_consent = mode; });
    if (!saved) return std::unexpected(os_error_text(saved.error()));
    return {};
}

Task<std::expected<void, std::string>> send_diag_report(app::AppState& state,
                                                        std::optional<std::string> context) {
    // The install id is settled first because the report carries it. Each later step ends the task
    // on failure: a report that cannot be turned into JSON is never posted.
    const std::string install_id = ensure_install_id(state.config_path, state.service_sources);
    const auto body =
        cp_client::json_diag_report(build_diag_lines(state.service_sources, install_id, context));
    if (!body) co_return std::unexpected(body.error().message);
    const auto posted =
        co_await post_report_body(state, cp_client::EndpointId::ErrorReport, std::move(*body));
    if (!posted) co_return std::unexpected(posted.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow diag_consent_get_row() {
    return async_command<diag_consent_get_body>("diag_consent_get");
}

CommandRow diag_consent_set_row() {
    return async_command<diag_consent_set_body>("diag_consent_set", Arg<Text>{"mode"});
}

CommandRow send_diag_report_row() {
    // The context is optional; without it the report holds just the log lines.
    return async_command<send_diag_report_body>("send_diag_report", Arg<Optional<Text>>{"context"});
}

}  // namespace velmora::commands
