#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <velmora/desktop/launch_file.hpp>

namespace velmora::desktop::launch_file_test {
namespace {

// PATH holds only a fresh folder, with a stand-in "xdg-open" that exits with `code` when given.
class OpenerOnPath {
  public:
    explicit OpenerOnPath(const char* code) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-launch-XXXXXX");
        folder_ = ::mkdtemp(pattern.data());
        if (code != nullptr) {
            const auto script = folder_ / "xdg-open";
            std::ofstream(script) << "#!/bin/sh\nexit " << code << "\n";
            ::chmod(script.c_str(), 0755);
        }
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        ::setenv("PATH", folder_.c_str(), 1);
    }
    ~OpenerOnPath() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }

    // The lines written while the launch file is opened, the child reaped before it returns.
    std::vector<std::string> open() const {
        std::vector<std::string> lines;
        open_launch_file(
            folder_ / kLaunchFileName,
            [&lines](std::string_view line) { lines.emplace_back(line); },
            [](const std::function<void()>& job) { job(); });
        return lines;
    }

  private:
    std::filesystem::path folder_;
    std::string saved_path_;
};

TEST(LaunchFileTest, TheFileToOpenIsWrittenOutUnlessXdgOpenOpenedIt) {
    struct Case {
        const char* exit_code;  // nullptr: no xdg-open on PATH
        bool written_out;
    };
    for (const Case& c : {Case{"0", false}, Case{"3", true}, Case{nullptr, true}}) {
        const OpenerOnPath opener(c.exit_code);
        const auto lines = opener.open();
        ASSERT_EQ(lines.size(), c.written_out ? 1u : 0u) << (c.exit_code ? c.exit_code : "none");
        if (c.written_out) {
            EXPECT_NE(lines[0].find(kLaunchFileName), std::string::npos) << lines[0];
        }
    }
}

}  // namespace
}  // namespace velmora::desktop::launch_file_test
