#pragma once
// DiskProcess: the program velmora-mount-disk run as a child process on a data folder and a
// mount root, with the program's options given, for the mount tests: started, waited for until
// its drive is up (or it ended), stopped with SIGTERM (the unmount sequence) or killed outright.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::mount::testing {

class DiskProcess {
  public:
    DiskProcess(const std::filesystem::path& data, const std::filesystem::path& root,
                std::string letter, int open_handle_wait_ms = 1000,
                const std::vector<std::string>& options = {})
        : drive_(root / letter.substr(0, 1)) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const std::string wait = std::to_string(open_handle_wait_ms);
        std::vector<std::string> words = {VELMORA_MOUNT_DISK_PROGRAM, data.string(), root.string(),
                                          letter, wait};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~DiskProcess() {
        if (pid_ > 0) stop();
        if (pid_ > 0) kill_outright();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    DiskProcess(const DiskProcess&) = delete;
    DiskProcess& operator=(const DiskProcess&) = delete;

    // True once the program said its drive is up; false when it ended first.
    bool wait_until_mounted() {
        std::string said;
        char c = 0;
        while (::read(out_, &c, 1) == 1) {
            if (c == '\n') return said == "montato";
            said.push_back(c);
        }
        return false;
    }

    // What the program wrote to its error stream; call after it ended.
    std::string errors() {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }

    // SIGTERM, then the exit status; none when it did not end within the limit.
    std::optional<int> stop(std::chrono::seconds limit = std::chrono::seconds(120)) {
        ::kill(pid_, SIGTERM);
        return wait_for_end(limit);
    }

    void kill_outright() {
        ::kill(pid_, SIGKILL);
        wait_for_end(std::chrono::seconds(30));
    }

    std::optional<int> wait_for_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    [[nodiscard]] const std::filesystem::path& drive() const { return drive_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    std::filesystem::path drive_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace velmora::mount::testing
