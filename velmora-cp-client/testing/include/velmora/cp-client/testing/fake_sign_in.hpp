#pragma once
// FakeSignIn: the account service's side of registration and password sign-in, for
// FakeAccountService ("/v1/register/start", "/v1/register/finish", "/v1/login/start",
// "/v1/login/finish") with the real configuration (opaque_server.hpp, no identities, empty
// context; the client's stretch is none of the server's business). The credential identifier
// is the e-mail address.
//
// "/v1/password/start" answers as register/start; "/v1/password/finish" replaces the record of
// an account that exists (404 for another e-mail). The caller checks the session token.
//
// register/finish answers 409 for an e-mail that already has an account. login/start for an
// unknown e-mail answers 404, or, when so set, a fake KE2 made from a random record, so that
// the client only finds out at its finish. login/finish checks KE3 (401 when it is wrong or
// the login is unknown) and answers by the account's policy: a token, a ticket, both or
// neither, with "scade_epoch" when set; a trusted-device secret issued to the account earlier
// turns a ticket into a token, unless devices_trusted says the account's policy trusts no
// computer. Malformed bodies are 400. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <velmora/cp-client/testing/opaque_server.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::cp_client::testing {

enum class FinishAnswer : std::uint8_t { Token, Ticket, TokenAndTicket, Neither };

struct SignInPolicy {
    FinishAnswer answer = FinishAnswer::Token;
    std::optional<std::uint64_t> expiry = {};  // "scade_epoch" beside a token
};

enum class UnknownEmail : std::uint8_t { NotFound, FakeKe2 };

class FakeSignIn {
  public:
    explicit FakeSignIn(std::function<std::string()> issue_token,
                        std::function<bool()> devices_trusted = [] { return true; });

    void set_policy(const std::string& email, SignInPolicy policy);
    void set_unknown_email(UnknownEmail answer);
    [[nodiscard]] std::string issue_trusted_device_secret(const std::string& email);
    // The secret becomes a trust of the account the ticket was issued to; an unknown ticket
    // (or one used already) changes nothing.
    void trust_device_of_ticket(const std::string& ticket, const std::string& secret);
    // The secret spares no sign-in its second factor any more.
    void forget_device_secret(const std::string& secret);
    [[nodiscard]] bool has_account(const std::string& email) const;

    [[nodiscard]] storage::testing::FakeReply register_start(const std::string& body) const;
    [[nodiscard]] storage::testing::FakeReply register_finish(const std::string& body);
    [[nodiscard]] storage::testing::FakeReply password_finish(const std::string& body);
    [[nodiscard]] storage::testing::FakeReply login_start(const std::string& body);
    [[nodiscard]] storage::testing::FakeReply login_finish(const std::string& body);

  private:
    struct PendingLogin {
        std::string email;
        OpaqueLoginServer server;
    };

    [[nodiscard]] storage::testing::FakeReply answer_for(const std::string& email,
                                                         bool trusted_device);

    const std::function<std::string()> issue_token_;
    const std::function<bool()> devices_trusted_;
    const ServerSetup setup_ = fresh_server_setup();
    const OpaqueConfig config_{};
    mutable std::mutex mutex_;
    std::map<std::string, RegistrationRecord> records_;            // guarded by mutex_
    std::map<std::string, PendingLogin> pending_;                  // guarded by mutex_
    std::map<std::string, SignInPolicy> policies_;                 // guarded by mutex_
    std::map<std::string, std::set<std::string>> device_secrets_;  // guarded by mutex_
    std::map<std::string, std::string> ticket_accounts_;           // guarded by mutex_
    UnknownEmail unknown_ = UnknownEmail::NotFound;                // guarded by mutex_
    std::uint64_t next_id_ = 1;                                    // guarded by mutex_
};

}  // namespace velmora::cp_client::testing
