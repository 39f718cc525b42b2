/*
 * Runs the passkey ceremonies for assertion and registration on a blocking pool, so the awaiting
 * coroutine does not hold up its own thread. Both entry points pass run_ceremony a function
 * pointer and the options; it awaits the job and merges a failed job and a failed ceremony into
 * one error channel, with ceremony faults worded by ceremony_failure.
 */
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/cp-client/passkey_ceremony.hpp>

namespace velmora::app {
namespace {

using Ceremony = cp_client::PasskeyResult<nlohmann::json> (*)(const nlohmann::json&,
                                                              std::string_view);

// Made outside the coroutine so that the job, not the coroutine frame, owns the options.
auto ceremony_job(Ceremony ceremony, nlohmann::json options) {
    // The options are held by value, so they stay alive for as long as the pool keeps the job; the
    // origin is a constant and not something a caller can choose.
    return [ceremony, options = std::move(options)] { return ceremony(options, kPasskeyOrigin); };
}

// A failure the user can act on reads in the user's words; its detail goes to the diagnostic
// log only.
std::string ceremony_failure(const cp_client::PasskeyError& error) {
    const std::string detail = cp_client::passkey_error_text(error);
    // For Other the detail is returned to the caller instead, so it is not logged here.
    if (error.fault != cp_client::PasskeyFault::Other) shell_log("passkey: " + detail);
    switch (error.fault) {
        case cp_client::PasskeyFault::NoCredentialHere:
            return i18n_error("err.passkey.assente", {},
                              "Su questo computer non c'è una passkey di questo account.");
        case cp_client::PasskeyFault::RelyingPartyMismatch:
            return i18n_error("err.passkey.origine", {},
                              "Le impostazioni delle passkey del servizio non corrispondono a "
                              "questa applicazione.");
        case cp_client::PasskeyFault::Other:
            break;
    }
    return detail;
}

Task<JobResult<nlohmann::json>> run_ceremony(boost::asio::any_io_executor blocking_pool,
                                             Ceremony ceremony, nlohmann::json options) {
    // There are two layers: the outer one tells whether the job ran, the inner one whether the
    // ceremony succeeded. The outer must be tested first, since reading the inner needs a value
    // there, and success takes two dereferences.
    JobResult<cp_client::PasskeyResult<nlohmann::json>> answer =
        co_await run_blocking(std::move(blocking_pool), ceremony_job(ceremony, std::move(options)));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!*answer) co_return std::unexpected(ceremony_failure(answer->error()));
    co_return std::move(**answer);
}

}  // namespace

Task<JobResult<nlohmann::json>> passkey_assert_job(boost::asio::any_io_executor blocking_pool,
                                                   nlohmann::json options) {
    // This is not a coroutine itself: the arguments move straight into run_ceremony, whose task is
    // returned.
    return run_ceremony(std::move(blocking_pool), &cp_client::authenticate_passkey,
                        std::move(options));
}

Task<JobResult<nlohmann::json>> passkey_register_job(boost::asio::any_io_executor blocking_pool,
                                                     nlohmann::json options) {
    return run_ceremony(std::move(blocking_pool), &cp_client::register_passkey, std::move(options));
}

}  // namespace velmora::app
