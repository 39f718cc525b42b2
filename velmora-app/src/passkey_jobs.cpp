#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/cp-client/passkey_ceremony.hpp>

namespace velmora::app {
namespace {

using Ceremony = cp_client::PasskeyResult<nlohmann::json> (*)(const nlohmann::json&,
                                                              std::string_view);

// Made outside the coroutine so that the job, not the coroutine frame, owns the options.
auto ceremony_job(Ceremony ceremony, nlohmann::json options) {
    return [ceremony, options = std::move(options)] { return ceremony(options, kPasskeyOrigin); };
}

Task<JobResult<nlohmann::json>> run_ceremony(boost::asio::any_io_executor blocking_pool,
                                             Ceremony ceremony, nlohmann::json options) {
    JobResult<cp_client::PasskeyResult<nlohmann::json>> answer =
        co_await run_blocking(std::move(blocking_pool), ceremony_job(ceremony, std::move(options)));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!*answer) co_return std::unexpected(cp_client::passkey_error_text(answer->error()));
    co_return std::move(**answer);
}

}  // namespace

Task<JobResult<nlohmann::json>> passkey_assert_job(boost::asio::any_io_executor blocking_pool,
                                                   nlohmann::json options) {
    return run_ceremony(std::move(blocking_pool), &cp_client::authenticate_passkey,
                        std::move(options));
}

Task<JobResult<nlohmann::json>> passkey_register_job(boost::asio::any_io_executor blocking_pool,
                                                     nlohmann::json options) {
    return run_ceremony(std::move(blocking_pool), &cp_client::register_passkey, std::move(options));
}

}  // namespace velmora::app
