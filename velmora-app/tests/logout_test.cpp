/*
 * Sends logout through a page connected to a running shell and looks at three things afterwards:
 * the answer, the session and the mounts. The fixture signs the shell in by hand and mounts a disk
 * whose files a test can open or write to, because a write in progress is what makes the shell
 * refuse. A refused or malformed call has to leave both the session and the mount as they were.
 */
#include <gtest/gtest.h>

#include "page_frames.hpp"
#include "running_shell.hpp"
#include "writing_disk.hpp"

namespace velmora::app::logout_test {
namespace {

using testing::answer_to;

// "logout" over the bridge from a signed-in shell with one disk mounted.
class LogoutTest : public ::testing::Test {
  protected:
    LogoutTest() {
        shell.with_session([](Session& session) {
            session.user_key = std::make_shared<const crypto::LockedKey>(crypto::SymKey{4});
            session.dropbox_credentials.emplace(std::string_view("token"));
        });
    }

    // The id goes up before the call, so a test's first logout carries 1. A missing answer becomes
    // a null value, which fails the comparisons.
    nlohmann::json logout(const nlohmann::json& args = nlohmann::json::object()) {
        page.call(++id, "logout", args);
        const auto answer = answer_to(page, id);
        return answer ? *answer : nlohmann::json();
    }

    bool signed_in() {
        bool present = false;
        shell.with_session([&present](Session& session) {
            present = session.user_key && session.dropbox_credentials;
        });
        return present;
    }

    bool mounted() {
        return !shell.state().mounts.with([](const auto& mounts) { return mounts.empty(); });
    }

    // The order matters: page needs the shell's port and token and disk needs its state, and
    // members are destroyed in reverse, so the shell goes last.
    testing::RunningShell shell;
    desktop::testing::Page page{shell.port(), shell.token()};
    testing::WritingDisk disk{shell.state()};
    int id = 0;
};

// Holds id 1, so it matches only the first logout of a test.
const nlohmann::json kSignedOut = {{"id", 1}, {"ok", true}, {"value", nullptr}};

TEST_F(LogoutTest, WithoutCopiesItUnmountsSignsOutAndAnswersNull) {
    disk.open("/aperto.txt");  // open but not being written
    EXPECT_EQ(logout(), kSignedOut);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(mounted());
    // A null force counts as not given, and signing out again with nothing mounted still succeeds.
    // Only the value is compared because this answer has id 2.
    EXPECT_EQ(logout({{"force", nullptr}}).at("value"), nullptr) << "a second one";
}

TEST_F(LogoutTest, ACopyInProgressIsRefusedAndChangesNothing) {
    // The write is what turns an open file into a copy in progress; the test above only opens one
    // and is not refused.
    disk.write(disk.open("/copia.bin"));
    const auto answer = logout();
    EXPECT_EQ(answer.at("ok"), false);
    const std::string error = answer.at("error");
    // The error has to carry the message key, the file's name without its slash, and the action
    // offered to the user.
    for (const char* part : {"err.disco.in_uso.uno", "• copia.bin", "@azione=azione.bloccare"})
        EXPECT_NE(error.find(part), std::string::npos) << part << " in " << error;
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(mounted());
}

TEST_F(LogoutTest, ForceSignsOutDuringACopy) {
    disk.write(disk.open("/copia.bin"));
    EXPECT_EQ(logout({{"force", true}}), kSignedOut);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(mounted());
}

TEST_F(LogoutTest, AForceThatIsNotABooleanFailsTheCall) {
    // The wrong type is rejected before the logout does anything, so a string is not read as true.
    const auto answer = logout({{"force", "si"}});
    EXPECT_EQ(answer.at("error"),
              "invalid args `force` for command `logout`: invalid type: string, expected a "
              "boolean");
    EXPECT_TRUE(signed_in());
    EXPECT_TRUE(mounted());
}

}  // namespace
}  // namespace velmora::app::logout_test
