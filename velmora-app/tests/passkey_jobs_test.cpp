/*
 * Runs passkey registration and step-up from start to finish against a fake account service and a
 * test authenticator. A start request brings the challenge, a job on the blocking pool has the
 * authenticator answer it, and the finish request follows only if the job succeeded. Each step
 * blocks the test thread until it is done, so the order is fixed. Failures come back as the job's
 * error text, and the service's request log shows which requests were sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/passkey_settings.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/cp-client/second_factor_records.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

namespace velmora::app::passkey_jobs_test {
namespace {

using cp_client::EndpointCall;
using cp_client::EndpointId;
using cp_client::EndpointReply;
using nlohmann::json;
namespace wa = webauthn;

// The passkey jobs as the commands run them, against the fake service's relying party for the
// build's passkey origin: the start request, the job on the blocking pool, then the finish
// request with the job's answer only.
class PasskeyJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The authenticator's state lives outside the fixture, so it is reset before and after
        // each test; otherwise passkeys and chosen user answers would carry over.
        wa::reset_authenticator();
        const auto origin = cp_client::parse_passkey_origin(kPasskeyOrigin);
        ASSERT_TRUE(origin);
        // The fake service must use the origin built into the app, since the job refuses options
        // meant for another one.
        service_.mfa().set_relying_party(origin->host, origin->serialised);
    }
    void TearDown() override { wa::reset_authenticator(); }

    // Waiting on the future is possible because the coroutine runs on the pool's own thread, not
    // on the waiting test thread.
    template <class T>
    T on_runtime(Task<T> task) {
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }

    // The session points at fixture members and the body is only a view. Both stay valid because
    // the call has finished by the time this returns.
    EndpointReply call(EndpointId id, std::optional<std::string_view> body = {}) {
        const cp_client::EndpointSession session{base_url_, &token_, &http_};
        storage::Result<EndpointReply> reply =
            on_runtime(cp_client::call_endpoint(session, id, EndpointCall{.json_body = body}));
        EXPECT_TRUE(reply) << reply.error().message();
        return reply ? *reply : EndpointReply{};
    }

    // The finish reply's status, or the job's failure.
    JobResult<std::uint16_t> add_passkey(std::string nome) {
        const EndpointReply start = call(EndpointId::PasskeyRegisterStart);
        auto options = cp_client::read_passkey_register_start_resp(start.body);
        EXPECT_TRUE(options);
        JobResult<json> credential =
            on_runtime(passkey_register_job(blocking_.get_executor(), std::move(options->sfida)));
        // Leaving here is what keeps a failed ceremony from sending the finish request.
        if (!credential) return std::unexpected(credential.error());
        const std::string body = *cp_client::json_passkey_add({std::move(nome), *credential});
        return call(EndpointId::PasskeyRegisterFinish, body).status;
    }

    JobResult<std::uint16_t> step_up() {
        const EndpointReply start =
            call(EndpointId::MfaAssertStartStepUp, *cp_client::json_ticket({}));
        auto options = cp_client::read_mfa_assert_start_resp(start.body);
        EXPECT_TRUE(options);
        JobResult<json> assertion =
            on_runtime(passkey_assert_job(blocking_.get_executor(), std::move(options->sfida)));
        if (!assertion) return std::unexpected(assertion.error());
        // The ticket from the start reply goes back with the assertion, tying the two requests
        // together.
        const std::string body =
            *cp_client::json_mfa_assert_finish({options->ticket, *assertion, "Questo PC"});
        return call(EndpointId::MfaAssertFinishStepUp, body).status;
    }

    std::size_t requests_to(std::string_view path) const {
        std::size_t count = 0;
        // The comparison adds 0 or 1, and the target has to match the path exactly.
        for (const auto& request : service_.requests()) count += request.target == path;
        return count;
    }

    // The service comes first because the address and token are taken from it. The pools come
    // last, so they are destroyed before the client and token that their work uses.
    cp_client::testing::FakeAccountService service_;
    std::string base_url_ = service_.base_url();
    crypto::LockedText token_{service_.issue_token()};
    storage::HttpClient http_ =
        *storage::HttpClient::create({std::chrono::seconds(5), std::chrono::seconds(5), {}});
    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

TEST_F(PasskeyJobs, ARegisteredPasskeyThenAnswersTheServicesChallenge) {
    const JobResult<std::uint16_t> added = add_passkey("Portatile");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, 204);
    // One stored passkey on the service's side; the step-up below succeeds only because the
    // authenticator kept its half.
    ASSERT_EQ(service_.mfa().passkeys().size(), 1u);

    const JobResult<std::uint16_t> asserted = step_up();
    ASSERT_TRUE(asserted) << asserted.error();
    EXPECT_EQ(*asserted, 200);
}

TEST_F(PasskeyJobs, AFailedCeremonyGivesItsTextAndSendsNoFinishRequest) {
    ASSERT_TRUE(add_passkey("Portatile"));
    // Set after the first registration, which needs the authenticator to cooperate.
    wa::set_user_answer(wa::UserAnswer::Cancels);
    const JobResult<std::uint16_t> added = add_passkey("Secondo");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "operazione annullata sull'autenticatore");
    wa::set_user_answer(wa::UserAnswer::Fails);
    const JobResult<std::uint16_t> asserted = step_up();
    ASSERT_FALSE(asserted);
    EXPECT_EQ(asserted.error(), "errore dell'autenticatore: Internal");

    // Two registrations started but only the first finished; the one step-up started and never
    // finished.
    EXPECT_EQ(requests_to("/v1/mfa/passkey/register/start"), 2u);
    EXPECT_EQ(requests_to("/v1/mfa/passkey/register/finish"), 1u);
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1u);
    EXPECT_EQ(requests_to("/v1/mfa/assert/finish"), 0u);
    EXPECT_EQ(service_.mfa().passkeys().size(), 1u);
}

// What the user can act on reads in the user's words, not in the authenticator's.
TEST_F(PasskeyJobs, FailuresTheUserCanActOnGiveTheirOwnUserErrors) {
    ASSERT_TRUE(add_passkey("Portatile"));
    wa::reset_authenticator();  // another computer: the passkey is not here
    const JobResult<std::uint16_t> none_here = step_up();
    ASSERT_FALSE(none_here);
    EXPECT_EQ(none_here.error(),
              i18n_error("err.passkey.assente", {},
                         "Su questo computer non c'è una passkey di questo account."));

    // The service now hands out options for another origin, which the job must refuse. The finish
    // count stays at the 1 from the first registration.
    service_.mfa().set_relying_party("velmora.example", "https://velmora.example/");
    const JobResult<std::uint16_t> foreign = add_passkey("Secondo");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), i18n_error("err.passkey.origine", {},
                                          "Le impostazioni delle passkey del servizio non "
                                          "corrispondono a questa applicazione."));
    EXPECT_EQ(requests_to("/v1/mfa/passkey/register/finish"), 1u);
}

// Options that are no WebAuthn challenge are refused before the authenticator is asked.
TEST_F(PasskeyJobs, OptionsThatAreNoChallengeGiveTheInvalidChallengeText) {
    // Both jobs share a signature, so one loop covers them. The number 7 is valid JSON but not an
    // object.
    for (auto job : {&passkey_assert_job, &passkey_register_job}) {
        const JobResult<json> answer = on_runtime(job(blocking_.get_executor(), json(7)));
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("sfida WebAuthn non valida: ")) << answer.error();
    }
    // Both records are still empty after the reset in SetUp, which shows that the authenticator
    // was not reached.
    EXPECT_FALSE(wa::last_make_credential());
    EXPECT_FALSE(wa::last_get_assertion());
}

TEST_F(PasskeyJobs, AJobDroppedByAStoppedPoolGivesTheCancelledText) {
    for (auto job : {&passkey_assert_job, &passkey_register_job}) {
        // Runs the coroutine on this thread, so the test decides exactly when it advances.
        boost::asio::io_context io;
        std::optional<boost::asio::thread_pool> stopped(std::in_place, 1);
        stopped->stop();
        auto done = boost::asio::co_spawn(io, job(stopped->get_executor(), json::object()),
                                          boost::asio::use_future);
        // Runs the job up to its wait on the stopped pool and returns without blocking. The pool
        // must still exist here, as the job hands work to its executor.
        io.poll();
        // Destroying the pool discards the queued work that will never run. That wakes the waiting
        // job, and the run below lets it finish with the cancelled text.
        stopped.reset();
        io.run();
        const JobResult<json> answer = done.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "lavoro annullato");
    }
}

}  // namespace
}  // namespace velmora::app::passkey_jobs_test
