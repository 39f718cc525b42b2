/*
 * Runs the real program against a temporary folder and checks what a start and an end leave
 * behind: the launch file, the data folder, the log and the exit code. The process tests prepare
 * the environment and files first, since the program reads them while starting, and then take the
 * launch file as the sign that the start is done. Log and folder checks that depend on the end
 * come after wait_for_exit. The death test calls desktop_main directly instead, with a fault put
 * in through its options.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <velmora/app/desktop_main.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "real_program.hpp"

namespace velmora::app::start_up_test {
namespace {

using storage::testing::ScopedEnv;
using storage::testing::TempFolder;
using testing::appears;
using testing::launch_file;
using testing::open_page;
using testing::read_file;
using testing::RealProgram;
using testing::set_start_environment;

TEST(StartUpTest, TheProgramWritesExactlyTheStartLineAndTheSuspendRefusalAndEndsCleanlyOnSigterm) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    RealProgram program(folder.path());
    ASSERT_TRUE(appears(launch_file(folder.path()))) << program.error_text();
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "data" / "Velmora" / "space"));

    program.terminate();
    EXPECT_EQ(program.wait_for_exit(), 0) << program.error_text();
    // Checked after the exit has been waited for, as the file may still exist while the program is
    // shutting down.
    EXPECT_FALSE(std::filesystem::exists(launch_file(folder.path())));
    const std::string log = read_file(folder.path() / "data" / "Velmora" / "velmora-diag.log");
    // regex_match has to cover the whole log, so one further line fails the test. The time is
    // checked for its digits' shape alone, but the version is literal and has to change together
    // with the program's.
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] avvio: versione=0\.50\.9 build=release\n)"
            R"(\[timing\] sospensione: registrazione della notifica fallita \(blocco non attivo\)\n)")))
        << log;
}

TEST(StartUpTest, ADamagedSettingsFileIsKeptAsideAtOnceAndNamedInOneLogLine) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    const auto data = folder.path() / "data" / "Velmora";
    std::filesystem::create_directories(data);
    const auto other_space = folder.path() / "altro-spazio";
    // The text breaks off after "tema":, so it isn't valid JSON, although its space_dir pair is
    // complete. A reader that kept what it had parsed so far would create altro-spazio, which is
    // checked below.
    const std::string damaged = R"({"space_dir": ")" + other_space.string() + R"(", "tema": )";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the program starts.
    std::ofstream(data / "config.json") << damaged;

    RealProgram program(folder.path());
    ASSERT_TRUE(appears(launch_file(folder.path()))) << program.error_text();
    EXPECT_EQ(read_file(data / "config.json.invalid"), damaged);
    // The original stays in place with the same bytes: it is copied aside, not moved.
    EXPECT_EQ(read_file(data / "config.json"), damaged);
    EXPECT_TRUE(std::filesystem::is_directory(data / "space"));
    EXPECT_FALSE(std::filesystem::exists(other_space));

    program.terminate();
    EXPECT_EQ(program.wait_for_exit(), 0) << program.error_text();
    const std::string log = read_file(data / "velmora-diag.log");
    // regex_search leaves the end of the log open. The pattern has no gap between its lines, so
    // the notice must come right after the start line and right before the first timing line.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(avvio: versione=\S+ build=release\n)"
                        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] config\.json non valido: )"
                        R"(copiato in config\.json\.invalid, valgono le impostazioni predefinite\n)"
                        R"(\[timing\] )")))
        << log;
    // The path inside the damaged file must not reach the log.
    EXPECT_EQ(log.find(other_space.string()), std::string::npos) << log;
}

// A killed run's export left its temporary, noted in the data folder's record: the start
// removes it, and keeps the file the user has since put at another noted name.
TEST(StartUpTest, AKilledRunsExportTemporaryGoesAtTheNextStartAndTheUsersFileStays) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    const auto data = folder.path() / "data" / "Velmora";
    std::filesystem::create_directories(data);
    const auto leftover = folder.path() / "Foto.velmora-parte";
    const auto users = folder.path() / "copia.zip.part";
    std::ofstream(leftover) << "parte";
    std::ofstream(users) << "mio";
    const char mark = '1';
    // The attribute is the one difference that matters between the two noted files: the leftover
    // carries it and goes, the user's file lacks it and stays. The size of 1 stores the single
    // character without a terminator.
    ASSERT_EQ(::setxattr(leftover.c_str(), "user.velmora.esportazione", &mark, 1, 0), 0);
    // Each path ends with a NUL, the one byte a path can't contain, so a name with a newline would
    // still be read whole.
    std::ofstream(data / "esportazioni_incomplete")
        << leftover.string() << '\0' << users.string() << '\0';

    RealProgram program(folder.path());
    ASSERT_TRUE(appears(launch_file(folder.path()))) << program.error_text();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(read_file(users), "mio");
    // The record goes too, even though one of the files it names was kept.
    EXPECT_FALSE(std::filesystem::exists(data / "esportazioni_incomplete"));
    program.terminate();
    EXPECT_EQ(program.wait_for_exit(), 0) << program.error_text();
}

TEST(StartUpTest, QuitForceFromThePageEndsTheProgramWithZero) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    RealProgram program(folder.path());
    ASSERT_TRUE(appears(launch_file(folder.path()))) << program.error_text();
    const auto page = open_page(launch_file(folder.path()));
    // No signal is sent here, so the exit below can come from the page's command alone.
    page->call(1, "quit_force", nlohmann::json::object());
    EXPECT_EQ(program.wait_for_exit(), 0) << program.error_text();
    EXPECT_FALSE(std::filesystem::exists(launch_file(folder.path())));
}

TEST(StartUpTest, ASpaceFolderThatIsAFileEndsTheStartWith101BeforeAnyLaunchFile) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    const auto not_a_folder = folder.path() / "file";
    std::ofstream(not_a_folder) << "x";
    std::filesystem::create_directories(folder.path() / "data" / "Velmora");
    std::ofstream(folder.path() / "data" / "Velmora" / "config.json")
        << R"({"space_dir": ")" << not_a_folder.string() << R"("})";
    // Opens the same path in this process to learn the reason it gives, so the test needs no copy
    // of that text. The variable holds a result: false means the opening failed and error() has
    // the message.
    const auto error = storage::open_local_backend(not_a_folder);
    ASSERT_FALSE(error);

    RealProgram program(folder.path());
    // Waits for the exit at once, because a launch file is not expected in this run.
    EXPECT_EQ(program.wait_for_exit(), 101);
    const std::string text = program.error_text();
    EXPECT_NE(text.find("backend locale"), std::string::npos) << text;
    EXPECT_NE(text.find(error.error()), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(launch_file(folder.path())));
}

TEST(StartUpDeathTest, ATrayFailureEndsTheStartWith101) {
    // In this style the child runs the test binary again from its beginning, so it builds its own
    // folder and environment before it reaches the EXPECT_EXIT statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    StartOptions options;
    options.tray_fault = desktop::DesktopError{"nessuna area di notifica"};
    const auto no_commands = [](desktop::App&, desktop::Call&) { return false; };
    // desktop_main must end the process itself: returning would fail the test, whatever value it
    // gave back. The text is matched against the child's standard error.
    EXPECT_EXIT((void)desktop_main(no_commands, options), ::testing::ExitedWithCode(101),
                "errore di avvio di Velmora: nessuna area di notifica");
}

}  // namespace
}  // namespace velmora::app::start_up_test
