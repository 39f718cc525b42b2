#pragma once
// The program velmora-fake-account-service run as a child process for the tests: its standard
// output goes to a file, its address is its first line, its later lines the requests it served.
// Stopped with SIGTERM at the end (killed when it does not end within 10 s).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::commands::testing {

class FakeServiceProgram {
  public:
    FakeServiceProgram(const std::filesystem::path& output, std::vector<std::string> args = {})
        : output_(output) {
        args.insert(args.begin(), VELMORA_FAKE_ACCOUNT_SERVICE);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (::posix_spawn(&pid_, VELMORA_FAKE_ACCOUNT_SERVICE, &actions, nullptr, argv.data(),
                          environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~FakeServiceProgram() {
        if (pid_ <= 0) return;
        if (stop() == std::nullopt) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FakeServiceProgram(const FakeServiceProgram&) = delete;
    FakeServiceProgram& operator=(const FakeServiceProgram&) = delete;

    // The first line, once written within 20 s; none when the program printed none.
    [[nodiscard]] std::optional<std::string> address() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto printed = lines();
            if (!printed.empty()) return printed.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // Every complete line printed so far.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::ifstream file(output_);
        std::vector<std::string> printed;
        std::string line;
        while (std::getline(file, line)) {
            if (!file.eof()) printed.push_back(line);
        }
        return printed;
    }

    // SIGTERM, then its exit code once it ended within 10 s; none when it did not.
    std::optional<int> stop() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return exit_code();
    }

    // Its exit code once it ended within 10 s (-1 for a signal); none when it did not.
    std::optional<int> exit_code() {
        if (pid_ <= 0) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    std::filesystem::path output_;
    pid_t pid_ = 0;
};

}  // namespace velmora::commands::testing
