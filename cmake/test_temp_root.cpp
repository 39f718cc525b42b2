// Linked into every test program: the program's temporary files go into a folder of its own,
// made under the system's temporary folder when the program starts and removed with all it
// holds when it ends. A test's folders are removed by destructors, which a death test's child
// (it ends with exit or a signal) and a child process a test kills never run; such a child
// inherits TMPDIR, so what it leaves lies in its parent's folder and goes with it.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

std::string root;
pid_t owner = 0;

void remove_root() {
    // A child forked without exec (a "fast" death test) runs this too: the folder is not its own.
    if (::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

const bool made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    root = pattern;
    owner = ::getpid();
    // A server a test starts under a user of its own (Apache as www-data) passes through it to
    // the folder the test opened to it.
    ::chmod(root.c_str(), 0711);
    ::setenv("TMPDIR", root.c_str(), 1);
    std::atexit(remove_root);
    return true;
}();

}  // namespace
