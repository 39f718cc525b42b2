/*
 * Searches PATH first, so that a missing program gets a message of its own, then starts the child
 * and leaves it to a detached thread.
 */
#include "detached_start.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <velmora/types/child_process.hpp>

namespace velmora::shell {
namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Without a further colon, substr takes all that is left. Empty entries are skipped:
        // "/bin::/opt" tries /bin and /opt only.
        const std::filesystem::path dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir / program).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace

std::expected<void, std::string> start_detached(std::string_view program,
                                                std::string_view argument) {
    std::string name(program);
    if (!on_path(name)) return std::unexpected("programma " + name + " non trovato nel PATH");
    std::string value(argument);
    // The argument array needs writable, NUL-terminated text, which the views do not promise,
    // hence the two copies.
    char* argv[] = {name.data(), value.data(), nullptr};
    const auto child = types::start_program(argv);
    if (!child) return std::unexpected(std::generic_category().message(child.error()));
    // An exited child stays a zombie until it is waited for; its exit status is dropped.
    std::thread([pid = *child] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace velmora::shell
