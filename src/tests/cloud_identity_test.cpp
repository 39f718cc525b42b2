/*
 * Signs test computers in to a scripted cloud service and checks both sides: the session's cloud
 * part, and the service's blobs, accounts and request counts. The first test takes a new account
 * through registration and a second sign-in; the other runs a table of refused sign-ins and checks
 * which of them went on to register. Accounts and request counts carry over from one sign-in to
 * the next within a test, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/same_password.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "cloud_identity_fixture.hpp"

namespace velmora::app {
namespace {

using cp_client::testing::RouteFault;
using storage::testing::run_task;
using testing::add_disk;
using testing::CloudIdentityFixture;
using testing::Computer;
using testing::disk_entry;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "la-password";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Takes the "establish." word from each line that has one, up to the next blank, in log order: "x
// establish.extras 12" gives "establish.extras".
std::vector<std::string> timing_names(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("establish.");
        if (start != std::string::npos) names.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return names;
}

// A registration answer whose "response" holds `size` bytes.
std::string registration_response(std::size_t size) {
    std::string body = R"({"response":[)";
    // The first element goes in without a comma, so size 3 gives {"response":[7,7,7]}.
    for (std::size_t i = 0; i < size; ++i) body += i == 0 ? "7" : ",7";
    return body + "]}";
}

class CloudIdentity : public CloudIdentityFixture {};

TEST_F(CloudIdentity, ANewAccountGetsTheLocalRecordAndTheSessionGoesOnline) {
    Computer first = computer("primo", kPassword);
    const auto signed_in = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_FALSE(*signed_in);

    ASSERT_TRUE(first.session.cloud);
    EXPECT_TRUE(first.session.cloud->online);
    EXPECT_EQ(first.session.cloud->email, kEmail);
    ASSERT_TRUE(first.session.cloud->client);
    // Compared by content: the cloud space has to use the key the local session already holds, not
    // one made during registration.
    EXPECT_TRUE(std::ranges::equal(first.session.cloud->space->master_key()->view(),
                                   first.session.user_key->view()));
    EXPECT_EQ(requests_to("/v1/register/start"), 1U);
    EXPECT_EQ(service_.blob("account"), service_.blob("account.bak"));
    ASSERT_TRUE(service_.blob("identity"));
    EXPECT_EQ(service_.blob("identity")->size(), 136U);
    EXPECT_EQ(requests_to("/v1/verify/status"), 1U);
    EXPECT_EQ(requests_to("/v1/verify/request"), 1U);
    // The whole list is compared, so a missing, repeated or reordered step fails.
    EXPECT_EQ(timing_names(log_text()),
              (std::vector<std::string>{"establish.cp_login", "establish.identity",
                                        "establish.extras", "establish.catalog",
                                        "establish.total"}));
    EXPECT_TRUE(contains(log_text(), "(login/register control-plane, online=true)"));

    // The next sign-in finds the account: no registration, no second identity, no mail.
    service_.set_email_verified(true);
    // Has to come before the second sign-in, which would otherwise find the address unverified.
    // The totals below still include the first sign-in, which is why they stay at 1 instead of 0.
    const auto again = sign_in(first, kEmail, kPassword);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(requests_to("/v1/register/start"), 1U);
    EXPECT_EQ(requests_to("/v1/verify/request"), 1U);
    EXPECT_EQ(service_.blob("account"), service_.blob("account.bak"));
}

TEST_F(CloudIdentity, RefusedSignInsRegisterOnlyWithTheLocalPassword) {
    // Creates the account for kEmail under a password that isn't the other computer's local one.
    // The first two cases of the table depend on it.
    Computer owner = computer("proprietario", "quella-del-cloud");
    ASSERT_TRUE(sign_in(owner, kEmail, "quella-del-cloud"));

    Computer other = computer("altro", kPassword);
    // Set while this address has no account yet: the last case registers it and is then refused
    // because of the second factor.
    service_.sign_in().set_policy("e@example.com", {.answer = cp_client::testing::FinishAnswer::Ticket});
    // "registers" says whether a registration start has to go out. A 503 or 429 at sign-in doesn't
    // show that the account is missing, so those cases must not go on to register. error_part only
    // has to occur somewhere in the error text.
    const struct {
        const char* what;
        std::string email;
        std::string password;
        std::optional<RouteFault> fault;
        bool registers;
        std::string error_part;
    } cases[] = {
        {"foreign password", std::string(kEmail), "nessuna delle due", {}, false,
         std::string(kSamePasswordText)},
        {"account exists", std::string(kEmail), std::string(kPassword), {}, true,
         "\x01" "err.cloud.pw_errata\x01" "Password del cloud non corretta."},
        {"service error at sign-in", "b@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/login/start", .status = 503}, false,
         "err.account.connessione"},
        {"rate limited at sign-in", "c@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/login/start", .status = 429}, false,
         "err.account.connessione"},
        {"63-byte registration response", "d@example.com", std::string(kPassword),
         RouteFault{.method = "POST", .path = "/v1/register/start",
                    .body = registration_response(63)},
         true, "err.account.connessione"},
        {"second factor on a new account", "e@example.com", std::string(kPassword), {}, true,
         "err.mfa.inatteso"},
    };
    for (const auto& c : cases) {
        // A fault left from the case before, such as the 503 on login/start, would otherwise
        // decide this one too.
        service_.clear_faults();
        if (c.fault) service_.script(*c.fault);
        // The count runs from the start of the test, so only the difference belongs to this case.
        const auto before = requests_to("/v1/register/start");
        const auto result = sign_in(other, c.email, c.password);
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(contains(result.error(), c.error_part)) << c.what << ": " << result.error();
        EXPECT_EQ(requests_to("/v1/register/start") - before, c.registers ? 1U : 0U) << c.what;
        EXPECT_FALSE(other.session.cloud) << c.what;
    }
    // The refused registrations stopped before their finish: the 409 and the new account's.
    EXPECT_EQ(requests_to("/v1/register/finish"), 3U);
    EXPECT_FALSE(service_.sign_in().has_account("d@example.com"));
    EXPECT_TRUE(service_.sign_in().has_account("e@example.com"));
}

}  // namespace
}  // namespace velmora::app
