#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <velmora/types/child_process.hpp>

namespace velmora::types::child_process_test {
namespace {

int exit_code(char* const argv[]) {
    const auto child = start_program(argv);
    EXPECT_TRUE(child) << (child ? "" : std::to_string(child.error()));
    if (!child) return -1;
    int status = 0;
    while (::waitpid(*child, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StartProgramTest, TheChildKeepsTheStandardStreamsAndNothingElseOfOurs) {
    // Opened without close-on-exec, as Asio opens its sockets.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    std::string script =
        "test -e /proc/self/fd/0 && test -e /proc/self/fd/2 && ! test -e "
        "/proc/self/fd/" +
        std::to_string(inherited);
    std::string shell = "sh";
    std::string option = "-c";
    char* argv[] = {shell.data(), option.data(), script.data(), nullptr};
    EXPECT_EQ(exit_code(argv), 0);
    ::close(inherited);
}

TEST(StartProgramTest, AProgramNotOnThePathIsTheStartsError) {
    std::string missing = "velmora-nessun-programma-cosi";
    char* argv[] = {missing.data(), nullptr};
    const auto child = start_program(argv);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), ENOENT);
}

}  // namespace
}  // namespace velmora::types::child_process_test
