/*
 * Drives sign-ins that need a passkey as second step and checks what they leave behind. SetUp
 * makes a first sign-in without that step, registers a passkey and then has the service answer
 * with a ticket, so later sign-ins must pass the step or show a trusted device. The tests look at
 * the requests sent, the reports of the step, the stored trust record and the session's cloud
 * slot. Scripted replies and the authenticator's settings bring about the failures.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/freed_memory_probe.hpp>

#include "cloud_identity_fixture.hpp"

namespace velmora::app::cloud_identity_second_factor_test {
namespace {

using cp_client::testing::FinishAnswer;
using cp_client::testing::RouteFault;
using testing::CloudIdentityFixture;
using testing::Computer;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "la-password";

class CloudIdentitySecondFactor : public CloudIdentityFixture {
  protected:
    // The policy is changed last: the first sign-in has to succeed before there is a passkey to
    // answer with.
    void SetUp() override {
        ASSERT_TRUE(sign_in(computer_, kEmail, kPassword));
        add_passkey();
        service_.sign_in().set_policy(std::string(kEmail), {.answer = FinishAnswer::Ticket});
    }

    // Reads the record with the key that the session holds now, and gives nothing when there is no
    // record or the key does not open it.
    std::optional<std::string> trusted() const {
        return load_trusted_device(kEmail, computer_.session.user_key->view());
    }

    // Runs the step on the runtime's one thread and waits for it, so the step may use the caller's
    // locals by reference.
    template <class Step>
    void on_runtime_thread(Step step) {
        std::promise<void> done;
        boost::asio::post(runtime_, [&] {
            step();
            done.set_value();
        });
        done.get_future().wait();
    }

    Computer computer_ = computer("primo", kPassword);
};

TEST_F(CloudIdentitySecondFactor, ThePasskeyStepEarnsATrustedDeviceThatSkipsItNextTime) {
    const auto signed_in = sign_in(computer_, kEmail, kPassword);
    ASSERT_TRUE(signed_in) << signed_in.error();
    // The step reports true when it begins and false when it ends, so one passkey sign-in leaves
    // exactly these two entries.
    EXPECT_EQ(second_factor_reports_, (std::vector<bool>{true, false}));
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1U);
    ASSERT_TRUE(trusted());
    EXPECT_TRUE(trusted()->starts_with("segreto-"));
    const auto requests = service_.requests();
    const auto finish = std::ranges::find_if(
        requests, [](const auto& request) { return request.target == "/v1/mfa/assert/finish"; });
    ASSERT_NE(finish, requests.end());
    EXPECT_NE(finish->body.find(R"("nome_dispositivo":"Banco di prova")"), std::string::npos);

    ASSERT_TRUE(sign_in(computer_, kEmail, kPassword));
    // Still one start request and two reports: the stored secret made the service let this sign-in
    // through without the passkey.
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1U);
    EXPECT_EQ(second_factor_reports_.size(), 2U);

    // A record that no longer opens is sent as none; an answer without a secret forgets it.
    ASSERT_FALSE(
        storage::write_file(trusted_device_path(kEmail), std::vector<std::uint8_t>(70, 1)));
    // The scripted reply holds a token but no segreto_dispositivo, so the sign-in succeeds while
    // nothing new can be stored.
    service_.script({.method = "POST",
                     .path = "/v1/mfa/assert/finish",
                     .body = R"({"token":")" + service_.issue_token() + R"("})"});
    ASSERT_TRUE(sign_in(computer_, kEmail, kPassword));
    // The count goes from 1 to 2 because the unreadable record could not spare the step.
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 2U);
    EXPECT_FALSE(std::filesystem::exists(trusted_device_path(kEmail)));
}

TEST_F(CloudIdentitySecondFactor, TheFinishReplyIsWipedBeforeItIsFreed) {
    if (!storage::testing::FreedMemoryProbe::available()) {
        GTEST_SKIP() << "needs a sanitizer's free hook";
    }
    // The reply is scripted so that the test knows the exact bytes to look for in freed memory.
    const std::string reply =
        R"({"token":")" + service_.issue_token() +
        R"(","segreto_dispositivo":"segreto-5c1e8a3f7b2d9e4a6c0f1b8d3e7a5c2f"})";
    service_.script({.method = "POST", .path = "/v1/mfa/assert/finish", .body = reply});
    // The reply is read on the runtime's one thread, which the probe watches; the HTTP library
    // keeps its own copies there too, inside larger buffers, so only a block that is the reply
    // body counts.
    std::optional<storage::testing::FreedMemoryProbe> probe;
    on_runtime_thread([&] {
        probe.emplace(std::vector<std::string_view>{reply},
                      storage::testing::FreedMatch::WholeBlock);
    });
    const auto signed_in = sign_in(computer_, kEmail, kPassword);
    std::size_t found = 0;
    // The count is taken and the probe removed on the thread where it was made, and before the
    // ASSERT below, which could otherwise leave the test with the probe still in place.
    on_runtime_thread([&] {
        found = probe->blocks_found();
        probe.reset();
    });
    ASSERT_TRUE(signed_in) << signed_in.error();
    // The stored secret proves that the reply was really read; without this, zero blocks found
    // could just mean that the step never ran.
    EXPECT_EQ(trusted(), "segreto-5c1e8a3f7b2d9e4a6c0f1b8d3e7a5c2f");
    EXPECT_EQ(found, 0U);
}

TEST_F(CloudIdentitySecondFactor, FailuresOfTheStepNameTheirStageAndLeaveTheCloudSlot) {
    // The space from SetUp's sign-in; a failed attempt must leave this very one in the session.
    const auto previous = computer_.session.cloud->space;
    const struct {
        const char* what;
        RouteFault fault;
        std::string error_part;
    } cases[] = {
        {"finish without token",
         {.method = "POST",
          .path = "/v1/mfa/assert/finish",
          .body = R"({"segreto_dispositivo":"S"})"},
         "err.mfa.non_completata\x01"
         "errore=backend: il control-plane non ha rilasciato la sessione"},
        {"start refused",
         {.method = "POST", .path = "/v1/mfa/assert/start", .status = 500},
         "err.mfa.non_avviata"},
    };
    for (const auto& c : cases) {
        // Clears the script of the case before, so that a failure comes from this case's fault
        // alone.
        service_.clear_faults();
        service_.script(c.fault);
        const auto result = sign_in(computer_, kEmail, kPassword);
        ASSERT_FALSE(result) << c.what;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos)
            << c.what << ": " << result.error();
        EXPECT_EQ(computer_.session.cloud->space, previous) << c.what;
        // A step that failed must not leave a trusted device, or the next sign-in could skip the
        // passkey.
        EXPECT_FALSE(trusted()) << c.what;
    }
    service_.clear_faults();
    // With the faults cleared the service answers normally again, so the error can come only from
    // the authenticator.
    webauthn::set_user_answer(webauthn::UserAnswer::Cancels);
    const auto cancelled = sign_in(computer_, kEmail, kPassword);
    ASSERT_FALSE(cancelled);
    EXPECT_NE(cancelled.error().find("err.passkey.verifica\x01"
                                     "errore=operazione annullata sull'autenticatore"),
              std::string::npos)
        << cancelled.error();
    // The end of the step is reported on a cancel too, so whoever follows the reports is not left
    // with a step that seems to go on.
    EXPECT_EQ(second_factor_reports_.back(), false);
}

// A computer without the account's passkey is told so in the user's words, not the
// authenticator's.
TEST_F(CloudIdentitySecondFactor, ASignInWithoutThePasskeyHereSaysSo) {
    // Empties the authenticator while the service still knows the passkey, as on a computer where
    // it was never created. The sign-in must stop before the finish request.
    webauthn::reset_authenticator();
    const auto refused = sign_in(computer_, kEmail, kPassword);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              i18n_error("err.passkey.assente", {},
                         "Su questo computer non c'è una passkey di questo account."));
    EXPECT_EQ(requests_to("/v1/mfa/assert/finish"), 0U);
}

TEST_F(CloudIdentitySecondFactor, AnAdoptingComputerSealsItsTrustUnderTheAdoptedKey) {
    Computer fresh = computer("secondo", kPassword);
    // This copy of the shared pointer keeps the computer's first key alive after the sign-in has
    // replaced it in the session.
    const auto own_key = fresh.session.user_key;
    const auto adopted = sign_in(fresh, kEmail, kPassword);
    ASSERT_TRUE(adopted) << adopted.error();
    // True tells that the session took over the account's existing key, here the one from the
    // first computer.
    EXPECT_TRUE(*adopted);
    EXPECT_TRUE(
        std::ranges::equal(fresh.session.user_key->view(), computer_.session.user_key->view()));
    EXPECT_TRUE(load_trusted_device(kEmail, fresh.session.user_key->view()));
    // The record opens with the adopted key and not with the old one, so it was sealed after the
    // keys were changed over.
    EXPECT_FALSE(load_trusted_device(kEmail, own_key->view()));

    ASSERT_TRUE(sign_in(fresh, kEmail, kPassword));
    // The one start request is from the adopting sign-in, as SetUp's needed none; the second
    // sign-in used the stored trust.
    EXPECT_EQ(requests_to("/v1/mfa/assert/start"), 1U);
}

}  // namespace
}  // namespace velmora::app::cloud_identity_second_factor_test
