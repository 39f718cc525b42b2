// The password sign-in against the fake account service: a registration and a login with the
// real configuration, and the sign-in's edge cases as one table.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/cp-client/sign_in_records.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/text_bytes.hpp>

namespace velmora::cp_client::opaque_login_test {
namespace {

using namespace std::chrono_literals;
using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;
using testing::FakeAccountService;
using testing::FinishAnswer;
using testing::RouteFault;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "cavallo batteria graffetta";

storage::HttpClient short_client(std::chrono::milliseconds timeout) {
    return *storage::HttpClient::create({timeout, timeout, std::nullopt});
}

// Leaves out the costly Argon2id stretch. The stretch enters the keys, so an account must be
// registered and signed in with the same configuration; a mix of this one and the default would
// fail like a wrong password.
OpaqueConfig cheap_config() {
    return OpaqueConfig{.ksf = identity_ksf};
}

// Registers through the service's two registration calls; the status of the finish call.
Result<std::uint16_t> register_account(const std::string& base_url, std::string_view email,
                                       std::string_view password, const OpaqueConfig& config) {
    const storage::HttpClient http = short_client(5s);
    // The session refers to the local `http` by pointer, so `http` has to be declared first and
    // outlive both calls.
    const EndpointSession session{base_url, nullptr, &http};
    const auto client =
        OpaqueRegistrationClient::start(text_bytes(password), fresh_client_randomness());
    EXPECT_TRUE(client);
    const auto start_body = json_email_request(
        {std::string(email), {client->request().begin(), client->request().end()}});
    const Result<EndpointReply> start =
        run_task(call_endpoint(session, EndpointId::RegisterStart, {.json_body = *start_body}));
    if (!start) return std::unexpected(start.error());
    const auto response = read_register_start_resp(start->body);
    EXPECT_TRUE(response);
    // The password is needed again here, together with the server's response, to derive the keys
    // that seal the upload. This is where `config` takes effect, so a later login must use an
    // equal one.
    const auto upload = client->finish(text_bytes(password), response->response, config);
    EXPECT_TRUE(upload);
    const auto finish_body =
        json_email_upload({std::string(email), {upload->upload.begin(), upload->upload.end()}});
    const Result<EndpointReply> finish =
        run_task(call_endpoint(session, EndpointId::RegisterFinish, {.json_body = *finish_body}));
    if (!finish) return std::unexpected(finish.error());
    // An error status from the service arrives as a value, not as a failure: registering a taken
    // address returns 409 from here.
    return finish->status;
}

// Runs the sign-in to its end and returns the outcome. By default it uses the cheap configuration,
// no device secret and five seconds, and the email is always `kEmail`.
Result<LoginOutcome> login(const std::string& base_url, std::string_view password,
                           OpaqueConfig config = cheap_config(),
                           const crypto::LockedText* device_secret = nullptr,
                           std::chrono::milliseconds timeout = 5s) {
    return run_task(opaque_login(base_url, kEmail, text_bytes(password), device_secret,
                                 {.http = short_client(timeout), .config = std::move(config)}));
}

std::size_t requests_to(const FakeAccountService& service, std::string_view path) {
    std::size_t count = 0;
    // Compares the whole target, so a request with a query string would not be counted under its
    // bare path.
    for (const auto& request : service.requests()) count += request.target == path ? 1 : 0;
    return count;
}

// Gives an address where connections are refused. Binding to port 0 lets the system pick a free
// port, and closing the acceptor leaves nothing listening there.
std::string closed_base_url() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Must be read before `close`, because a closed acceptor no longer has a local endpoint.
    const unsigned short port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// Writes the bytes as a JSON array of decimal numbers, so {7, 7} becomes "response":[7,7]. The
// length is not checked, which lets the tests send a KE2 that is too short or too long.
std::string ke2_reply(std::vector<std::uint8_t> response) {
    std::string body = R"({"login_id":"login-x","response":[)";
    for (std::size_t i = 0; i < response.size(); ++i) {
        body += (i == 0 ? "" : ",") + std::to_string(response[i]);
    }
    return body + "]}";
}

// The empty config keeps the default stretch in both the registration and the login, unlike the
// other tests here, which use `cheap_config`.
TEST(OpaqueLogin, RegistrationThenLoginWithTheRealConfigurationGivesASession) {
    FakeAccountService service;
    ASSERT_EQ(register_account(service.base_url(), kEmail, kPassword, {}), 200);
    EXPECT_TRUE(service.sign_in().has_account(std::string(kEmail)));

    const Result<LoginOutcome> outcome = login(service.base_url(), kPassword, {});
    ASSERT_TRUE(outcome) << outcome.error().detail;
    const auto* session = std::get_if<LoginOutcome::Session>(&outcome->value);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->client->base_url(), service.base_url());
    // The token the service issued is good for its store.
    EXPECT_EQ(run_task(session->client->get("catalog")),
              std::unexpected(StorageError::not_found()));

    // The address is already registered, so a second registration is refused with 409 even though
    // the password is another one.
    EXPECT_EQ(register_account(service.base_url(), kEmail, "un'altra", {}), 409);
}

// The policy makes the service answer with a ticket, so a session can only come from the device
// secret. A secret the service does not know is no error: the login falls back to the ticket and
// asks for MFA.
TEST(OpaqueLogin, ATrustedDeviceSecretSkipsTheTicket) {
    FakeAccountService service;
    ASSERT_EQ(register_account(service.base_url(), kEmail, kPassword, cheap_config()), 200);
    service.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});
    // `login` takes the secret by pointer, so it is held in a variable that outlives the call.
    const crypto::LockedText secret(
        service.sign_in().issue_trusted_device_secret(std::string(kEmail)));
    const crypto::LockedText stale("dispositivo-sconosciuto");

    const auto trusted = login(service.base_url(), kPassword, cheap_config(), &secret);
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(std::holds_alternative<LoginOutcome::Session>(trusted->value));
    const auto untrusted = login(service.base_url(), kPassword, cheap_config(), &stale);
    ASSERT_TRUE(untrusted);
    EXPECT_TRUE(std::holds_alternative<LoginOutcome::MfaRequired>(untrusted->value));
}

// No account is registered in this service. In the first mode it answers the start call with a
// made-up KE2, and the client fails just as it does with a wrong password.
TEST(OpaqueLogin, AnUnknownEmailWithAFakeKe2FailsLikeAWrongPassword) {
    FakeAccountService service;
    service.sign_in().set_unknown_email(testing::UnknownEmail::FakeKe2);
    EXPECT_EQ(login(service.base_url(), kPassword),
              std::unexpected(StorageError::backend(std::string(kLoginRefusedText))));
    // The client finds the mismatch itself while opening KE2, so it has no KE3 to send and the
    // finish call is never made.
    EXPECT_EQ(requests_to(service, "/v1/login/finish"), 0U);

    // In this mode the start call is answered with 404, which comes back as an HTTP status error
    // instead of the refusal text.
    service.sign_in().set_unknown_email(testing::UnknownEmail::NotFound);
    const auto refused = login(service.base_url(), kPassword);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().detail.starts_with("HTTP status client error (404"));
}

// What the session cells hold: the flag and the expiry.
struct Cells {
    bool expired = false;
    std::optional<std::uint64_t> expiry;
    bool operator==(const Cells&) const = default;
};

Cells cells_now() {
    return {storage::session_expired(), storage::session_expiry()};
}

// The reset comes first because it is what makes the expiry absent: the setter below can only
// store a value, and it is skipped when `expiry` is empty.
void set_cells(const Cells& cells) {
    storage::reset_session_state();
    storage::set_session_expired(cells.expired);
    if (cells.expiry) storage::set_session_expiry(*cells.expiry);
}

enum class Expect : std::uint8_t { Session, Mfa, Failure };

// The rows share one service and one account. Each row scripts the service, sets the session
// cells, signs in, and then checks three things: the outcome, the cells afterwards and whether the
// finish call was sent.
TEST(OpaqueLogin, EdgeCases) {
    FakeAccountService service;
    ASSERT_EQ(register_account(service.base_url(), kEmail, kPassword, cheap_config()), 200);
    // Differs in both cells from what a successful login leaves, so a login that leaves the cells
    // alone can be told from one that resets them.
    const Cells before{.expired = true, .expiry = 99};
    const Cells cleared{.expired = false, .expiry = std::nullopt};

    // The generator's encoding, then 289 more bytes.
    std::vector<std::uint8_t> valid_start = {0xe2, 0xf2, 0xae, 0x0a, 0x6a, 0xbc, 0x4e, 0x71,
                                             0xa8, 0x84, 0xa9, 0x61, 0xc5, 0x00, 0x51, 0x5f,
                                             0x58, 0xe3, 0x0b, 0x6a, 0xa5, 0x82, 0xdd, 0x8d,
                                             0xb6, 0xa6, 0x59, 0x45, 0xe0, 0x8d, 0x2d, 0x76};
    // 32 + 289 = 321, one byte more than a KE2. As the first element is valid, the refusal has to
    // come from the length and not from decoding.
    valid_start.resize(321, 0);

    // A row names only what differs from the defaults: the right password, no fault, the service's
    // own address, a failure as outcome, cleared cells afterwards and a finish call sent.
    const struct Case {
        const char* name;
        std::string password = std::string(kPassword);
        std::optional<testing::SignInPolicy> policy = {};
        std::optional<RouteFault> fault = {};
        std::string base_url = {};  // the service's when empty
        std::chrono::milliseconds timeout = 5s;
        Expect expect = Expect::Failure;
        StorageError error = {};
        std::string error_prefix = {};    // instead of an exact error
        std::optional<Cells> start = {};  // the cells before the call, `before` when absent
        Cells after = {};
        // False for the rows where the client stops after the start call or never gets an answer
        // to it.
        bool finish_sent = true;
    } cases[] = {
        {.name = "wrong password",
         .password = "cavallo batteria graffettA",
         .error = StorageError::backend(std::string(kLoginRefusedText)),
         .after = before,
         .finish_sent = false},
        {.name = "KE2 of 319 bytes",
         .fault = RouteFault{.method = "POST",
                             .path = "/v1/login/start",
                             .body = ke2_reply(std::vector<std::uint8_t>(319, 7))},
         .error = StorageError::backend(std::string(kOpaqueInternalText)),
         .after = before,
         .finish_sent = false},
        {.name = "KE2 of 321 bytes beginning with a valid element",
         .fault =
             RouteFault{
                 .method = "POST", .path = "/v1/login/start", .body = ke2_reply(valid_start)},
         .error = StorageError::backend(std::string(kOpaqueInternalText)),
         .after = before,
         .finish_sent = false},
        {.name = "identity element",
         .fault = RouteFault{.method = "POST",
                             .path = "/v1/login/start",
                             .body = ke2_reply(std::vector<std::uint8_t>(320, 0))},
         .error = StorageError::backend(std::string(kOpaqueIdentityText)),
         .after = before,
         .finish_sent = false},
        {.name = "token and ticket",
         .policy =
             testing::SignInPolicy{.answer = FinishAnswer::TokenAndTicket, .expiry = 1'900'000'000},
         .expect = Expect::Session,
         .after = {.expired = false, .expiry = 1'900'000'000}},
        {.name = "token without scade_epoch",
         .policy = testing::SignInPolicy{},
         .expect = Expect::Session,
         .after = cleared},
        {.name = "ticket alone",
         .policy = testing::SignInPolicy{.answer = FinishAnswer::Ticket},
         .expect = Expect::Mfa,
         .after = before},
        {.name = "neither",
         .policy = testing::SignInPolicy{.answer = FinishAnswer::Neither},
         .error = StorageError::backend(std::string(kLoginIncompleteText)),
         .after = before},
        {.name = "401 on finish",
         .fault = RouteFault{.method = "POST", .path = "/v1/login/finish", .status = 401},
         .error_prefix = "HTTP status client error (401 Unauthorized) for url (",
         .start = Cells{.expired = false, .expiry = 99},
         .after = {.expired = false, .expiry = 99}},
        {.name = "refused",
         .base_url = closed_base_url(),
         .error = StorageError::offline(),
         .after = before,
         .finish_sent = false},
        {.name = "silent past the time-out",
         .fault = RouteFault{.method = "POST", .path = "/v1/login/start", .delay = 1500ms},
         .timeout = 300ms,
         .error = StorageError::offline(),
         .after = before,
         .finish_sent = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before this row's script, or a fault from an earlier row, such as the 401 on
        // finish, would still apply.
        service.clear_faults();
        if (c.fault) service.script(*c.fault);
        // Set even when the row names no policy, so that the ticket answer of an earlier row does
        // not carry over.
        service.sign_in().set_policy(std::string(kEmail),
                                     c.policy.value_or(testing::SignInPolicy{}));
        // The request log keeps growing over the rows, so the count before the call is needed to
        // find how many this row added.
        const std::size_t finishes = requests_to(service, "/v1/login/finish");
        // The 401 row starts with the flag unset, because from `before`, where it is already set,
        // the test could not see that a 401 during sign-in leaves the flag alone.
        set_cells(c.start.value_or(before));

        const Result<LoginOutcome> outcome =
            login(c.base_url.empty() ? service.base_url() : c.base_url, c.password, cheap_config(),
                  nullptr, c.timeout);
        switch (c.expect) {
            case Expect::Session:
                ASSERT_TRUE(outcome) << outcome.error().detail;
                EXPECT_TRUE(std::holds_alternative<LoginOutcome::Session>(outcome->value));
                break;
            case Expect::Mfa: {
                ASSERT_TRUE(outcome) << outcome.error().detail;
                // A ticket must come with the service's address, so both are checked on the
                // outcome.
                const auto* mfa = std::get_if<LoginOutcome::MfaRequired>(&outcome->value);
                ASSERT_NE(mfa, nullptr);
                EXPECT_EQ(mfa->base_url, service.base_url());
                EXPECT_TRUE(mfa->ticket.starts_with("ticket-"));
                break;
            }
            case Expect::Failure:
                ASSERT_FALSE(outcome);
                // Most rows compare the whole error. The HTTP status text goes on with the URL,
                // which the table does not fix, so there only the kind and the beginning are
                // compared.
                if (c.error_prefix.empty()) {
                    EXPECT_EQ(outcome.error(), c.error) << outcome.error().detail;
                } else {
                    EXPECT_EQ(outcome.error().kind, StorageErrorKind::Backend);
                    EXPECT_TRUE(outcome.error().detail.starts_with(c.error_prefix))
                        << outcome.error().detail;
                }
                break;
        }
        // Only a session changes the cells: it clears the flag and stores the new expiry, or
        // clears the old one when the answer has none. With a ticket alone or a failure they stay
        // as they were, so the "ticket alone" row still finds the flag set and 99.
        EXPECT_EQ(cells_now(), c.after);
        // The difference is exactly 1 or 0, so a repeated finish call would fail as well as a
        // missing one. In the 401 row the scripted answer still counts as a request sent.
        EXPECT_EQ(requests_to(service, "/v1/login/finish") - finishes, c.finish_sent ? 1U : 0U);
    }
}

}  // namespace
}  // namespace velmora::cp_client::opaque_login_test
