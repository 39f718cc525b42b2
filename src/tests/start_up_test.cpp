/*
 * Starts the program and checks how the start ends: a normal run with its exact log and a clean
 * end on SIGTERM, and two failures that end with code 101. The first two tests spawn the real
 * binary in a temporary folder and watch its files, exit code and standard error. The tray failure
 * can't be caused from outside, so that test calls desktop_main itself with a fault in its
 * options, inside a death test's child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <velmora/app/desktop_main.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

extern char** environ;

namespace velmora::app {
namespace {

using storage::testing::ScopedEnv;
using storage::testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The environment of a start in `folder`: data under "data", the runtime folder "run", no
// browser, no system bus (so no power notices, whatever the machine has), and none of the
// caller's settings that would move the log or the data.
void set_start_environment(ScopedEnv& env, const std::filesystem::path& folder) {
    env.set("LOCALAPPDATA", (folder / "data").string());
    // No socket exists at this path, so connecting fails on each machine alike. The refusal line
    // expected in the log depends on that.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string());
    env.set("XDG_RUNTIME_DIR", (folder / "run").string());
    env.set("VELMORA_NO_BROWSER", "1");
    env.set("VELMORA_DIAG_FILE", std::nullopt);
    env.set("VELMORA_DBG_LOG", std::nullopt);
}

// The real `velmora` program started in its own process, its standard error into a file.
class Started {
  public:
    explicit Started(const std::filesystem::path& folder) : stderr_path_(folder / "stderr.txt") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes pointers to non-const characters but doesn't change the strings, so
        // the cast is only for the type.
        char* argv[] = {const_cast<char*>(VELMORA_BINARY), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, VELMORA_BINARY, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps a child that the test left running, for instance after a failed ASSERT.
    ~Started() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code, or -1 when it did not end normally within the wait.
    int wait_for_exit(std::chrono::seconds wait = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Reaped, so the destructor must not signal this id again. A timeout leaves pid_
                // set, and the destructor then kills the child.
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void terminate() const { ::kill(pid_, SIGTERM); }
    [[nodiscard]] std::string error_text() const { return read_file(stderr_path_); }

  private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = 0;
};

// Looks only for existence, so the file's content may still be on its way when this returns true.
bool appears(const std::filesystem::path& path, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(StartUpTest, TheProgramWritesExactlyTheStartLineAndTheSuspendRefusalAndEndsCleanlyOnSigterm) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    Started program(folder.path());
    const auto launch_file = folder.path() / "run" / "velmora" / "velmora.html";
    // The launch file is the sign that the program is up; a SIGTERM sent earlier could hit it in
    // the middle of its start.
    ASSERT_TRUE(appears(launch_file, std::chrono::seconds(60))) << program.error_text();
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "data" / "Velmora" / "space"));

    program.terminate();
    EXPECT_EQ(program.wait_for_exit(), 0) << program.error_text();
    EXPECT_FALSE(std::filesystem::exists(launch_file));
    // Read after the exit, when the program can add no more lines.
    const std::string log = read_file(folder.path() / "data" / "Velmora" / "velmora-diag.log");
    // regex_match has to cover the whole text, so the log must hold these two lines in this order,
    // each with its line end, and nothing else.
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\] avvio: versione=0\.50\.9 build=release\n)"
            R"(\[timing\] sospensione: registrazione della notifica fallita \(blocco non attivo\)\n)")))
        << log;
}

TEST(StartUpTest, ASpaceFolderThatIsAFileEndsTheStartWith101BeforeAnyLaunchFile) {
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    const auto not_a_folder = folder.path() / "file";
    std::ofstream(not_a_folder) << "x";
    // The program hasn't run yet, so the test makes the data folder itself to put the
    // configuration in it.
    std::filesystem::create_directories(folder.path() / "data" / "Velmora");
    std::ofstream(folder.path() / "data" / "Velmora" / "config.json")
        << R"({"space_dir": ")" << not_a_folder.string() << R"("})";
    // The same open is tried here to learn the system's own error text, which the program's
    // message must contain. It also proves that a plain file really is refused as a space folder.
    const auto error = storage::open_local_backend(not_a_folder);
    ASSERT_FALSE(error);

    Started program(folder.path());
    EXPECT_EQ(program.wait_for_exit(), 101);
    const std::string text = program.error_text();
    EXPECT_NE(text.find("backend locale"), std::string::npos) << text;
    EXPECT_NE(text.find(error.error()), std::string::npos) << text;
    // The backend is opened before the launch file is written, so a failed start leaves no page
    // behind that leads nowhere.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "run" / "velmora" / "velmora.html"));
}

TEST(StartUpDeathTest, ATrayFailureEndsTheStartWith101) {
    // In this style the child runs the test binary afresh up to the death statement instead of
    // going on from a bare fork, which is risky once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    ScopedEnv env;
    set_start_environment(env, folder.path());
    StartOptions options;
    options.tray_fault = desktop::DesktopError{"nessuna area di notifica"};
    // desktop_main has to end the process itself: a plain return would fail the test. The text is
    // matched as a pattern against the child's standard error, and its last part is the message of
    // the fault set above.
    EXPECT_EXIT((void)desktop_main(options), ::testing::ExitedWithCode(101),
                "errore di avvio di Velmora: nessuna area di notifica");
}

}  // namespace
}  // namespace velmora::app
