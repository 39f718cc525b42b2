#pragma once
// Writes cut at a chosen size, for the tests of work that writes files.
//
// cut_at_file_size: a crash at that write. `work` runs in a child process whose files may not
// grow past `limit` bytes, so the first write past it ends the child (SIGXFSZ, no core file) with
// the file as far as it got, as if the process had been killed there. Answers whether the child
// ended that way. The child runs only `work` and leaves with _exit: the work must touch files
// alone, none of the parent's threads or locks.
//
// with_file_size_limit: a failed write instead. `work` runs in this process under the limit, with
// SIGXFSZ ignored, so a write past it fails (EFBIG) part-way; both are restored after.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace velmora::storage::testing {

inline void with_file_size_limit(rlim_t limit, const std::function<void()>& work) {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

[[nodiscard]] inline bool cut_at_file_size(rlim_t limit, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        const rlimit small_files{limit, limit};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small_files);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace velmora::storage::testing
