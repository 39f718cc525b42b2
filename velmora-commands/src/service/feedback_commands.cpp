/*
 * Decides when to ask the user for a rating, records a refusal and sends the rating itself. The
 * three command bodies pass the app state's config path and service sources to functions that
 * return plain values or errors, and turn those results into replies. Two config fields link the
 * calls: an opt-out set by a dismissal, and the last rated version, set once a rating has been
 * posted. Either one stops the prompt before any random draw is made.
 */
#include <velmora/app/app_context.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/service/feedback_commands.hpp>
#include <velmora/commands/service/rating_sampler.hpp>
#include <velmora/commands/service/report_ids.hpp>
#include <velmora/commands/service/report_post.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/cp-client/report_records.hpp>

namespace velmora::commands {
namespace {

Task<void> feedback_should_prompt_body(CommandContext& context) {
    context.call.reply.succeed_ordered(nlohmann::ordered_json(
        feedback_should_prompt(context.state->config_path, context.state->service_sources)));
    // With no co_await in the body, this co_return is what makes the function a coroutine that can
    // return a Task.
    co_return;
}

Task<void> feedback_dismiss_body(CommandContext& context, std::string kind) {
    reply_outcome(context.call.reply, feedback_dismiss(context.state->config_path, kind));
    co_return;
}

Task<void> feedback_send_body(CommandContext& context, std::uint8_t rating) {
    reply_outcome(context.call.reply, co_await feedback_send(*context.state, rating));
}

}  // namespace

std::optional<std::string> feedback_should_prompt(const std::filesystem::path& config_path,
                                                  const app::ServiceSources& sources) {
    const app::Config config = app::load_config(config_path);
    // A rating counts for one version only, so the prompt can come back once kVersion differs from
    // the stored value. The opt-out holds across versions.
    if (config.feedback_optout || config.feedback_last_version == app::kVersion)
        return std::nullopt;
    const auto draw = static_cast<std::uint32_t>(sources.random_u64());
    // Being due is drawn anew on each call and nothing is stored, so a "no" now does not rule out
    // a "yes" on the next call.
    if (!rating_prompt_due(config.feedback_survey_rate, draw)) return std::nullopt;
    return std::string(app::kVersion);
}

std::expected<void, std::string> feedback_dismiss(const std::filesystem::path& config_path,
                                                  const std::string& kind) {
    // Any kind other than "never" succeeds without touching the config, so the prompt may appear
    // again later.
    if (kind != "never") return {};
    const auto saved =
        app::update_config(config_path, [](app::Config& config) { config.feedback_optout = true; });
    if (!saved) return std::unexpected(os_error_text(saved.error()));
    return {};
}

Task<std::expected<void, std::string>> feedback_send(app::AppState& state, std::uint8_t rating) {
    // The check runs before anything else, so a rating of 0 or 6 neither creates an install id nor
    // reaches the network.
    if (rating < 1 || rating > 5) {
        co_return std::unexpected(
            app::i18n_error("err.voto_non_valido", {}, "Voto non valido (atteso 1-5)."));
    }
    // Building the request can write to the config, because ensure_install_id stores a new id when
    // none is there yet. The incident id stays the same for the whole process.
    const cp_client::FeedbackReq request{
        .schema = 1,
        .app_version = app::kVersion,
        .rating = rating,
        .ts = state.service_sources.unix_secs(),
        .install_id = ensure_install_id(state.config_path, state.service_sources),
        .incident_id = run_incident_id(state.service_sources),
    };
    const auto body = cp_client::json_feedback(request);
    if (!body) co_return std::unexpected(body.error().message);
    const auto posted =
        co_await post_report_body(state, cp_client::EndpointId::Feedback, std::move(*body));
    // Returning here leaves feedback_last_version as it was, so a rating that failed to post does
    // not silence the prompt.
    if (!posted) co_return std::unexpected(posted.error().message());
    // The rating is in; a failed write only lets the prompt come back in a later run.
    (void)app::update_config(state.config_path, [](app::Config& config) {
        config.feedback_last_version = app::kVersion;
    });
    co_return std::expected<void, std::string>{};
}

CommandRow feedback_should_prompt_row() {
    return async_command<feedback_should_prompt_body>("feedback_should_prompt");
}

CommandRow feedback_dismiss_row() {
    return async_command<feedback_dismiss_body>("feedback_dismiss", Arg<Text>{"kind"});
}

CommandRow feedback_send_row() {
    return async_command<feedback_send_body>("feedback_send", Arg<U8>{"rating"});
}

}  // namespace velmora::commands
