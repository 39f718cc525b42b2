/*
 * Checks how a target is handed to the default program, first against a recorder that can be told
 * to fail, then by really starting a process. For the real starts, a shell script named xdg-open
 * is written to a temporary folder and PATH is pointed at that folder. The script leaves its
 * argument in a file, which the test polls for and compares with the target. The folder must exist
 * before PATH is replaced, and PATH is restored before the folder is removed, because locals are
 * destroyed in reverse order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <velmora/shell/default_program.hpp>
#include <velmora/shell/folder_opener.hpp>
#include <velmora/shell/testing/default_program_recorder.hpp>

namespace velmora::shell::default_program_test {
namespace {

// A fresh folder with a stand-in "xdg-open" that writes its argument to "opened".
class FakeOpener {
  public:
    FakeOpener() {
        // mkdtemp replaces the trailing X characters in place, so the pattern has to be a writable
        // string and not a temporary or a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-xdg-XXXXXX");
        folder_ = ::mkdtemp(pattern.data());
        const auto script = folder_ / "xdg-open";
        // The script writes to a ".tmp" name and then renames it, so a poller that sees "opened"
        // sees the whole argument and not a half-written file. It calls /bin/mv by its full path
        // because the PATH it inherits may list nothing but test folders. The stream is a
        // temporary, closed at the end of this statement.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << opened().string()
                              << ".tmp\" && /bin/mv \"" << opened().string() << ".tmp\" \""
                              << opened().string() << "\"\n";
        ::chmod(script.c_str(), 0755);
    }
    ~FakeOpener() { std::filesystem::remove_all(folder_); }

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::filesystem::path opened() const { return folder_ / "opened"; }

    // What the stand-in was started on, once it has run; empty after five seconds.
    [[nodiscard]] std::string argument() const {
        // Polls up to 500 times at 10 ms, which gives the five seconds. If the file never appears,
        // the stream below fails to open and the result is an empty string.
        for (int i = 0; i < 500 && !std::filesystem::exists(opened()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(opened());
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path folder_;
};

// PATH replaced for one test.
class PathFor {
  public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid after the variable changes.
    explicit PathFor(const std::string& path) : saved_(::getenv("PATH")) {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathFor() { ::setenv("PATH", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

TEST(DefaultProgramTest, TheRecorderSeesEveryTargetAndFailsTheStartsItWasToldTo) {
    testing::DefaultProgramRecorder recorder;
    const DefaultProgramOpener open = recorder.opener();
    // Covers the next two opens, so the third succeeds. The refused targets are still expected in
    // the recorded list.
    recorder.fail_next(2, "rifiutato");
    EXPECT_EQ(open("/log/diag.log"), std::unexpected("rifiutato"));
    EXPECT_EQ(open("/log"), std::unexpected("rifiutato"));
    EXPECT_EQ(open("https://velmora.example/en"), (std::expected<void, std::string>{}));
    EXPECT_EQ(recorder.targets(),
              (std::vector<std::string>{"/log/diag.log", "/log", "https://velmora.example/en"}));
}

TEST(DefaultProgramTest, StartsXdgOpenOnTheTargetOrSaysWhyItCouldNot) {
    const FakeOpener opener;
    {
        // The missing first directory makes the search go on to the second entry. The "?" and "&"
        // in the address show that it arrives as one argument, not split or interpreted by a
        // shell.
        const PathFor path("/nonexistent:" + opener.folder().string());
        EXPECT_EQ(open_with_default_program("https://velmora.example/en/licenses?a=1&b=2"),
                  (std::expected<void, std::string>{}));
        EXPECT_EQ(opener.argument(), "https://velmora.example/en/licenses?a=1&b=2");
    }
    {
        // This folder is never created, so the search ends without finding a program.
        const PathFor empty((opener.folder() / "vuota").string());
        EXPECT_EQ(open_with_default_program("/tmp"),
                  std::unexpected("programma xdg-open non trovato nel PATH"));
    }
    // On PATH and executable, but no program the system can start.
    const auto broken = opener.folder() / "guasto";
    std::filesystem::create_directory(broken);
    // The content starts with neither "#!" nor the ELF magic bytes, so the file is found and has
    // its execute bit, yet exec refuses it with ENOEXEC.
    std::ofstream(broken / "xdg-open") << "\x7f\x01 non un programma";
    ::chmod((broken / "xdg-open").c_str(), 0755);
    const PathFor path(broken.string());
    EXPECT_EQ(open_with_default_program("/tmp"),
              std::unexpected(std::generic_category().message(ENOEXEC)));
}

TEST(DefaultProgramTest, AFolderOpenStartsTheSameProgramAndReportsNothing) {
    const FakeOpener opener;
    const PathFor path(opener.folder().string());
    // Nothing comes back from this call that could be checked, so the argument file is the
    // evidence that the program was started.
    open_folder("/run/drives/Z");
    EXPECT_EQ(opener.argument(), "/run/drives/Z");
}

}  // namespace
}  // namespace velmora::shell::default_program_test
