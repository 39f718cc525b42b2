/*
 * Writes a small HTML page that forwards to the interface's address, and has xdg-open show it.
 * write_launch_file comes first and returns the path that open_launch_file needs. The program's
 * argument is that path, so the address itself does not appear on its command line. Failing to
 * open the page is not an error for the caller: the log then names the file to open by hand.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <velmora/desktop/launch_file.hpp>
#include <velmora/types/child_process.hpp>

namespace velmora::desktop {
namespace {

std::string launch_page(std::string_view address) {
    std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"refresh\" content=\"0;url=";
    page += address;
    page += "\">\n<title>Velmora</title>\n";
    return page;
}

// An unset PATH finds nothing, and empty entries, which a shell takes as the current folder, are
// skipped.
bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

std::expected<std::filesystem::path, DesktopError> write_launch_file(
    const std::filesystem::path& runtime_folder, std::string_view address) {
    const std::filesystem::path file = runtime_folder / kLaunchFileName;
    const auto failed = [&file](std::string_view why) {
        return std::unexpected(
            DesktopError{"file di avvio " + file.string() + ": " + std::string(why)});
    };
    // Written whole under a fresh name (mkstemp: 0600, never an existing file or link) and
    // renamed over the old name, so whoever sees the file sees all of it.
    std::string temporary = file.string() + ".XXXXXX";
    // mkstemp puts the chosen name into the string itself, so temporary names the real file from
    // here on. It lies in the same folder as the target, which keeps the rename within one file
    // system.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return failed(std::strerror(errno));
    const std::string page = launch_page(address);
    // A short write counts as a failure, so a truncated page is never renamed into place.
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return failed("scrittura");
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        // Copied before the unlink, which may change errno.
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return failed(why);
    }
    return file;
}

void open_launch_file(const std::filesystem::path& file,
                      const std::function<void(std::string_view)>& log,
                      const std::function<void(std::function<void()>)>& reap) {
    if (!on_path("xdg-open")) {
        if (log) log("interfaccia: xdg-open assente, aprire " + file.string());
        return;
    }
    // argv takes pointers to writable characters, hence the local strings, which live until
    // start_program has returned.
    std::string program = "xdg-open";
    std::string argument = file.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    const auto child = types::start_program(argv);
    if (!child) {
        if (log) log("interfaccia: xdg-open non avviato, aprire " + file.string());
        return;
    }
    // xdg-open is there on machines with no browser either, and then fails: the file to open
    // is still written out.
    reap([pid = *child, file, log] {
        int status = 0;
        // Success is a normal exit with status 0; a child ended by a signal counts as not opened.
        const bool opened =
            ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!opened && log)
            log("interfaccia: xdg-open non ha aperto la pagina, aprire " + file.string());
    });
}

}  // namespace velmora::desktop
