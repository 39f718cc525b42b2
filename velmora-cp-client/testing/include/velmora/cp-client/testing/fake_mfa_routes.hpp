#pragma once
// The two-step verification routes of the fake account service, over its FakeRelyingParty:
//
//   POST   /v1/mfa/passkey/register/start   {"sfida": creation options}          token
//   POST   /v1/mfa/passkey/register/finish  {"nome", "credenziale"} verified     token
//   POST   /v1/mfa/assert/start             {"ticket", "sfida": request options}
//   POST   /v1/mfa/assert/finish            {"ticket", "asserzione", ...} verified: with a
//          token a step-up (all-null answer), without one a sign-in (a new session token,
//          a device secret and an expiry)
//   GET    /v1/mfa/passkeys                 {"passkey": [...], "politica"}       token
//   PUT    /v1/mfa/policy                   {"politica"} stored, 204             token
//   DELETE /v1/mfa/passkey?id=ID            204, 404 for an unknown id           token
//   GET    /v1/mfa/devices                  {"dispositivi": [...]}, as trusted        token
//   DELETE /v1/mfa/device?id=ID             204, 404 for an unknown id           token
//
// A computer is trusted from the end of a sign-in's second factor that handed it a device
// secret (trust_device): under its "nome_dispositivo", since then, until the policy in force
// asks again (a day, a week, 30 days; no end otherwise). Revoking it forgets its secret too
// (the forget_secret given at construction), so that computer's next sign-in asks again.
//
// A ceremony that fails verification is 400 with the reason. With step-ups required, policy and
// removal answer 403 until an assertion with the session's token has been verified. A token
// route without a token is 401 (an unknown token never gets here).
//
// Threads: every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/cp-client/testing/fake_relying_party.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::cp_client::testing {

// A computer the account trusts; "scade" is written null when absent. The secret it was
// handed is never listed.
struct FakeDevice {
    std::string id;
    std::string nome;
    std::uint64_t creato = 0;
    std::optional<std::uint64_t> scade;
    std::string secret = {};
};

class FakeMfaRoutes {
  public:
    // issue_token makes a session token the service then accepts; forget_secret withdraws a
    // revoked computer's device secret.
    explicit FakeMfaRoutes(std::function<std::string()> issue_token,
                           std::function<void(const std::string&)> forget_secret = {});

    // The relying party the routes verify against, and the origin its client data must carry.
    void set_relying_party(std::string rp_id, std::string origin);
    void require_step_up(bool required);

    [[nodiscard]] std::vector<StoredPasskey> passkeys() const;
    [[nodiscard]] std::string politica() const;
    void add_device(FakeDevice device);
    // A computer trusted now under the policy in force, after a second factor.
    void trust_device(std::string nome, std::string secret);
    [[nodiscard]] std::vector<FakeDevice> devices() const;

    // The answer for a route of this file, or nothing for any other path.
    [[nodiscard]] std::optional<storage::testing::FakeReply> serve(
        const storage::testing::FakeRequest& request, std::string_view path,
        const std::map<std::string, std::string>& query);

  private:
    storage::testing::FakeReply route(const storage::testing::FakeRequest& request,
                                      std::string_view path,
                                      const std::map<std::string, std::string>& query,
                                      bool with_token);
    storage::testing::FakeReply finish_assertion(const storage::testing::FakeRequest& request,
                                                 bool with_token);

    std::function<std::string()> issue_token_;
    std::function<void(const std::string&)> forget_secret_;
    mutable std::mutex mutex_;
    FakeRelyingParty relying_party_;   // guarded by mutex_
    std::string politica_ = "Sempre";  // guarded by mutex_
    std::vector<FakeDevice> devices_;  // guarded by mutex_
    bool step_up_required_ = false;    // guarded by mutex_
    bool stepped_up_ = false;          // guarded by mutex_
    std::uint64_t next_secret_ = 1;    // guarded by mutex_
    std::uint64_t next_device_ = 1;    // guarded by mutex_
};

}  // namespace velmora::cp_client::testing
