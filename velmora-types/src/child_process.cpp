#include <spawn.h>
#include <unistd.h>

#include <velmora/types/child_process.hpp>

extern char** environ;

namespace velmora::types {

std::expected<pid_t, int> start_program(char* const argv[]) {
    posix_spawn_file_actions_t files;
    if (const int failed = ::posix_spawn_file_actions_init(&files); failed != 0) {
        return std::unexpected(failed);
    }
    int failed = ::posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    pid_t child = 0;
    if (failed == 0) failed = ::posix_spawnp(&child, argv[0], &files, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (failed != 0) return std::unexpected(failed);
    return child;
}

}  // namespace velmora::types
