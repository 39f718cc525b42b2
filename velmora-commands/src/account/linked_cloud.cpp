/*
 * Connects the session to its linked cloud account within a time limit, and falls back to the
 * cached cloud space when the limit passes. establish_within does the connecting; the code here
 * reads its outcome, updates the session's cloud and cloud_failure to match, and logs the result
 * with the time taken. The session's user key has to be set beforehand, since the offline space is
 * opened with it.
 */
#include "linked_cloud.hpp"

#include <fmt/format.h>

#include <chrono>
#include <velmora/app/offline_space.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/commands/account/bounded_cloud_identity.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>

#include "cloud_identity_options.hpp"

namespace velmora::commands {
namespace {

// The cloud part after the limit passed: the account's cached cloud space, or none.
void fall_back_to_cache(app::Session& session, const std::string& email) {
    // Cleared first, so that without a usable cache the session has no cloud at all.
    session.cloud.reset();
    auto offline = app::open_offline_space(session.user_key, email, session.local_backend);
    if (offline) {
        session.cloud = std::move(*offline);
        app::shell_log("login establish_cloud: timeout -> spazio cloud dalla cache L1 (offline)");
    } else {
        app::shell_log("login establish_cloud: timeout e nessuna cache (" + offline.error() +
                       ") -> solo locale");
    }
}

}  // namespace

Task<bool> reconnect_linked_cloud(const desktop::App& app, app::Session& session,
                                  app::ShellClock& clock, const app::Config& config,
                                  std::string_view password, const app::AccountSettings& settings) {
    const std::string email = config.cloud->email;
    const std::string base_url = control_plane_url(config);
    const auto started = std::chrono::steady_clock::now();
    app::CloudIdentityOptions options = cloud_identity_options(app, settings);
    options.register_when_refused = false;
    const auto outcome = co_await establish_within(session, base_url, email, password,
                                                   std::move(options), clock, settings.cloud_limit);
    // The outcome has two layers: an empty one means the limit passed, and a present one may still
    // hold the connection's error.
    const bool timed_out = !outcome;
    // An earlier attempt's failure must not outlive this one; after a timeout the field stays
    // empty.
    session.cloud_failure.reset();
    if (timed_out) {
        fall_back_to_cache(session, email);
    } else if (!*outcome) {
        app::shell_log("login establish_cloud: errore (" + outcome->error() + ")");
        session.cloud_failure = app::CloudFailure{email, outcome->error()};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    app::log_timing(fmt::format("login.establish ms={} (riconnessione cloud, timed_out={})",
                                elapsed.count(), timed_out));
    co_return timed_out;
}

}  // namespace velmora::commands
