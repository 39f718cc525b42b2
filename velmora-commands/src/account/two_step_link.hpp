#pragma once
// What the two-step verification commands need of the session, taken under its mutex: the
// link's client and e-mail, or the one not-connected text for a session with no link or a link
// opened from the local cache; and the keeping of the authenticator's credentials afterwards.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/session.hpp>
#include <velmora/commands/account/application_authenticator.hpp>

namespace velmora::commands {

inline constexpr std::string_view kTwoStepNotConnected =
    "Connettiti al tuo account Velmora per gestire la verifica in due passaggi.";

struct TwoStepLink {
    std::shared_ptr<const cp_client::CpClient> client;
    std::string email;
};

inline std::expected<TwoStepLink, std::string> two_step_link(const app::Session& session) {
    if (!session.cloud || !session.cloud->client) {
        return std::unexpected(std::string(kTwoStepNotConnected));
    }
    return TwoStepLink{session.cloud->client, session.cloud->email};
}

// After a command that may have run a ceremony: what it made or counted is kept.
inline void keep_authenticator(const app::Session& session) {
    if (session.user_key) save_authenticator(session.user_key->view());
}

}  // namespace velmora::commands
