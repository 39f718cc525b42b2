#pragma once
// The real `velmora` program for the tests that start it in a process of its own: the
// environment of a start in a temporary folder, the process with its standard error in a file,
// a page on its run through the launch file, and the answers to the page's commands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

extern char** environ;

namespace velmora::app::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The environment of a start in `folder`: data under "data", the runtime folder "run", no
// browser, no system bus (so no power notices, whatever the machine has), and none of the
// caller's settings that would move the log or the data.
inline void set_start_environment(storage::testing::ScopedEnv& env,
                                  const std::filesystem::path& folder) {
    env.set("LOCALAPPDATA", (folder / "data").string());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string());
    env.set("XDG_RUNTIME_DIR", (folder / "run").string());
    env.set("VELMORA_NO_BROWSER", "1");
    env.set("VELMORA_DIAG_FILE", std::nullopt);
    env.set("VELMORA_DBG_LOG", std::nullopt);
}

// The settings of a start in `folder` whose account requests go to the service at `url`.
inline void use_account_service(const std::filesystem::path& folder, const std::string& url) {
    const std::filesystem::path data = folder / "data" / "Velmora";
    std::filesystem::create_directories(data);
    std::ofstream(data / "config.json") << nlohmann::json{
        {"space_dir", (data / "space").string()},
        {"cp_url_override", url}}.dump();
}

inline std::filesystem::path launch_file(const std::filesystem::path& folder) {
    return folder / "run" / "velmora" / "velmora.html";
}

inline bool appears(const std::filesystem::path& path,
                    std::chrono::seconds wait = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The real `velmora` with these arguments, started in `working_folder` when given (else in the
// test's own); killed when still running at the end.
class RealProgram {
  public:
    explicit RealProgram(const std::filesystem::path& folder, std::vector<std::string> args = {},
                         const std::optional<std::filesystem::path>& working_folder = {}) {
        static int started = 0;
        stderr_path_ = folder / ("stderr-" + std::to_string(++started) + ".txt");
        args.insert(args.begin(), VELMORA_BINARY);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (working_folder) posix_spawn_file_actions_addchdir_np(&actions, working_folder->c_str());
        EXPECT_EQ(::posix_spawn(&pid_, VELMORA_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RealProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    // The exit code once ended; none while it runs.
    std::optional<int> ended() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit code, or -1 when it did not end normally within the wait.
    int wait_for_exit(std::chrono::seconds wait = std::chrono::seconds(60)) {
        for (const auto deadline = std::chrono::steady_clock::now() + wait;
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (const auto code = ended()) return *code;
        }
        return -1;
    }
    void terminate() const { ::kill(pid_, SIGTERM); }
    void signal(int number) const { ::kill(pid_, number); }
    [[nodiscard]] std::string error_text() const { return read_file(stderr_path_); }

  private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = 0;
};

// A page on the run whose launch file this is.
inline std::unique_ptr<desktop::testing::Page> open_page(const std::filesystem::path& launch) {
    const std::string page = read_file(launch);
    const auto port_at = page.find("127.0.0.1:") + 10;
    const auto token_at = page.find("#t=") + 3;
    const auto port = static_cast<std::uint16_t>(std::stoi(page.substr(port_at)));
    return std::make_unique<desktop::testing::Page>(
        port, page.substr(token_at, page.find('"', token_at) - token_at));
}

// The command's answer; a failure, or no answer within the wait, fails the test.
inline nlohmann::json answer(desktop::testing::Page& page, const std::string& name,
                             const nlohmann::json& args = {},
                             std::chrono::seconds wait = std::chrono::seconds(120)) {
    static int calls = 0;
    const int id = ++calls;
    page.call(id, name, args.is_null() ? nlohmann::json::object() : args);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = page.next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!frame) break;
        if (!frame->contains("id") || frame->at("id") != id) continue;
        EXPECT_TRUE(frame->at("ok").get<bool>()) << name << ": " << frame->dump();
        return frame->value("value", nlohmann::json());
    }
    ADD_FAILURE() << name << ": nessuna risposta";
    return nullptr;
}

inline bool is_mount_point(const std::filesystem::path& path) {
    const std::string entry = " " + path.string() + " ";
    return read_file("/proc/self/mountinfo").find(entry) != std::string::npos;
}

// A drive a failing test left mounted is let go, so that its folder can be removed.
inline void detach_left_mounted(const std::filesystem::path& drive) {
    if (!is_mount_point(drive)) return;
    const std::string detach = "fusermount3 -u -z '" + drive.string() + "'";
    EXPECT_EQ(std::system(detach.c_str()), 0);
}

}  // namespace velmora::app::testing
