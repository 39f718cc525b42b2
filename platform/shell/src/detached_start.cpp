#include "detached_start.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmora::shell {
namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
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
    char* argv[] = {name.data(), value.data(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, name.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0) return std::unexpected(std::generic_category().message(failed));
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return {};
}

}  // namespace velmora::shell
