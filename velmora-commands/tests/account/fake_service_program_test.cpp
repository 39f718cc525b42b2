/*
 * Starts the fake service as a separate process and checks that the application can register and
 * sign in through it, that its output lists the requests, and that it handles its options. The
 * address has to be read before the config can point at it, and the program is stopped before its
 * lines are read, so that the list is complete.
 */
#include "fake_service_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "account_fixture.hpp"

namespace velmora::commands::fake_service_program_test {
namespace {

using testing::AccountCommandsTest;
using testing::FakeServiceProgram;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "una-password";

// Compares whole lines, so a longer path that merely begins the same does not count.
bool printed(const std::vector<std::string>& lines, std::string_view line) {
    return std::ranges::find(lines, line) != lines.end();
}

class FakeServiceProgramTest : public AccountCommandsTest {};

TEST_F(FakeServiceProgramTest, TheApplicationSignsInThroughTheProgramWhichPrintsEachRequest) {
    FakeServiceProgram program(folder.path() / "servizio.txt");
    const auto address = program.address();
    ASSERT_TRUE(address);
    EXPECT_TRUE(std::regex_match(*address, std::regex(R"(http://127\.0\.0\.1:[0-9]+)")))
        << *address;
    ASSERT_TRUE(app::update_config(
        config_path(), [&](app::Config& config) { config.cp_url_override = *address; }));

    ASSERT_EQ(page.call("create", {{"password", kPassword}}), "null");
    EXPECT_EQ(page.call("cloud_connect", {{"email", kEmail}, {"password", kPassword}}), "false");
    // With the key gone from the session, the login below has to unlock again; it makes the second
    // of the two login/finish requests counted later.
    state->session.session.user_key.reset();
    EXPECT_EQ(page.call("login", {{"password", kPassword}}), "false");
    ASSERT_TRUE(state->session.session.cloud);
    EXPECT_TRUE(state->session.session.cloud->online);

    // An exit code of 0 means the program ended by itself on SIGTERM; death by the signal would
    // give -1.
    ASSERT_EQ(program.stop(), 0);
    const auto lines = program.lines();
    EXPECT_TRUE(printed(lines, "POST /v1/register/start"));
    EXPECT_TRUE(printed(lines, "POST /v1/register/finish"));
    EXPECT_EQ(std::ranges::count(lines, std::string("POST /v1/login/finish")), 2)
        << "the new account's sign-in, then the login's";
    for (std::size_t at = 1; at < lines.size(); ++at) {
        EXPECT_TRUE(std::regex_match(lines[at], std::regex(R"([A-Z]+ /[a-z0-9/_]*)"))) << lines[at];
    }
}

TEST_F(FakeServiceProgramTest, TheProgramTakesTheGivenPortAndRefusesAnUnknownOption) {
    const std::string closed = app::testing::closed_base_url();
    const std::string port = closed.substr(closed.rfind(':') + 1);
    FakeServiceProgram program(folder.path() / "porta.txt", {"--port", port});
    EXPECT_EQ(program.address(), closed);
    EXPECT_EQ(program.stop(), 0);

    FakeServiceProgram refused(folder.path() / "rifiuto.txt", {"--porta", port});
    // Waits without sending SIGTERM, so the code is the program's own verdict on its arguments.
    EXPECT_EQ(refused.exit_code(), 2);
    EXPECT_TRUE(refused.lines().empty());
}

}  // namespace
}  // namespace velmora::commands::fake_service_program_test
