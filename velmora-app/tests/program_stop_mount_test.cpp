// The real program's end with its disks mounted on real drives: stopped by SIGTERM while a file
// is written through a drive, stopped twice in a row, and killed outright before a new start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>
#include <velmora/desktop/single_instance.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "real_program.hpp"

namespace velmora::app::program_stop_mount_test {
namespace {

using namespace std::chrono_literals;
using desktop::testing::Page;
using testing::answer;
using testing::appears;
using testing::is_mount_point;
using testing::launch_file;
using testing::open_page;
using testing::read_file;
using testing::RealProgram;

constexpr const char* kPassword = "Chiusura-Pulita-2026";
constexpr std::size_t kPiece = 64 << 10;
constexpr std::size_t kPieces = 48;

std::vector<char> file_content() {
    std::vector<char> bytes(kPiece * kPieces);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
    return bytes;
}

// The folder answers as a plain folder: no mount, dead or alive, sits on it.
bool is_plain_folder(const std::filesystem::path& path) {
    struct stat info;
    return !is_mount_point(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void mount(Page& page, const std::string& name, const std::string& drive) {
    EXPECT_EQ(answer(page, "mount_disk", {{"name", name}, {"drive", drive}, {"space", "local"}}),
              false)
        << name;
}

// Writes `content` into a new file in pieces, a little apart; says when the first is in.
struct SlowWriter {
    SlowWriter(const std::filesystem::path& path, const std::vector<char>& content)
        : thread([this, path, &content] {
              const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              bool ok = fd >= 0;
              for (std::size_t at = 0; ok && at < content.size(); at += kPiece) {
                  ok = ::write(fd, content.data() + at, kPiece) == static_cast<ssize_t>(kPiece);
                  if (at == 0) first_piece.set_value();
                  std::this_thread::sleep_for(10ms);
              }
              if (fd < 0) first_piece.set_value();
              if (fd >= 0) ok = ::close(fd) == 0 && ok;
              whole = ok;
          }) {}
    ~SlowWriter() {
        if (thread.joinable()) thread.join();
    }

    std::promise<void> first_piece;
    bool whole = false;
    std::thread thread;
};

class ProgramStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        testing::set_start_environment(env_, folder_.path());
        env_.set("VELMORA_MOUNT_ROOT", std::nullopt);
    }
    void TearDown() override {
        for (const char letter : std::string("XYZ")) testing::detach_left_mounted(drive(letter));
    }

    [[nodiscard]] std::filesystem::path drive(char letter) const {
        return folder_.path() / "run" / "velmora-drives" / std::string(1, letter);
    }
    [[nodiscard]] std::filesystem::path socket() const {
        return folder_.path() / "run" / "velmora" / desktop::kInstanceSocketName;
    }

    // A start of the program on the test's folder, with a page on it.
    std::unique_ptr<RealProgram> start() {
        auto program = std::make_unique<RealProgram>(folder_.path());
        EXPECT_TRUE(appears(launch_file(folder_.path()))) << program->error_text();
        page_ = open_page(launch_file(folder_.path()));
        return program;
    }

    // The first start's local account and the disks, each created and mounted at its drive.
    void create_and_mount(const std::vector<std::pair<std::string, std::string>>& disks) {
        answer(*page_, "create", {{"password", kPassword}});
        for (const auto& [name, letter] : disks) {
            answer(*page_, "create_disk", {{"name", name}});
            mount(*page_, name, letter);
        }
    }

    // The run ended as a clean exit leaves it: code 0, no launch file, no socket.
    void expect_clean_end(RealProgram& program) {
        EXPECT_EQ(program.wait_for_exit(120s), 0) << program.error_text();
        EXPECT_FALSE(std::filesystem::exists(launch_file(folder_.path())));
        EXPECT_FALSE(std::filesystem::exists(socket()));
    }

    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    std::unique_ptr<Page> page_;
};

TEST_F(ProgramStopTest, SigtermWhileAFileIsWrittenUnmountsTheDriveAndKeepsTheFileWhole) {
    const std::vector<char> content = file_content();
    {
        auto program = start();
        create_and_mount({{"Disco", "Z:"}});
        SlowWriter writer(drive('Z') / "grande.bin", content);
        writer.first_piece.get_future().wait();
        page_.reset();  // the page's connection is gone too
        program->terminate();
        writer.thread.join();
        EXPECT_TRUE(writer.whole) << "every write and the close went through";
        expect_clean_end(*program);
        EXPECT_TRUE(is_plain_folder(drive('Z')) || !std::filesystem::exists(drive('Z')));
    }
    auto program = start();
    answer(*page_, "login", {{"password", kPassword}});
    mount(*page_, "Disco", "Z:");
    const std::string stored = read_file(drive('Z') / "grande.bin");
    EXPECT_EQ(stored.size(), content.size());
    EXPECT_TRUE(stored == std::string(content.begin(), content.end())) << "the file is whole";
    program->terminate();
    expect_clean_end(*program);
}

// The first disk's unmount waits for a file held open on its drive, the second's drive is still
// mounted: the second signal ends the run at once, and leaves neither drive behind.
TEST_F(ProgramStopTest, ASecondSigtermCutsTheUnmountsShortAndLeavesNoDriveMounted) {
    auto program = start();
    create_and_mount({{"A", "Y:"}, {"B", "Z:"}});
    const int held = ::open((drive('Y') / "aperto.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::write(held, "x", 1), 1);
    program->terminate();
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(program->ended()) << "the unmount waits for the open file";
    program->terminate();
    EXPECT_EQ(program->wait_for_exit(30s), 128 + SIGTERM) << program->error_text();
    ::close(held);
    EXPECT_FALSE(is_mount_point(drive('Y')));
    EXPECT_FALSE(is_mount_point(drive('Z')));
    EXPECT_FALSE(std::filesystem::exists(launch_file(folder_.path())));
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(ProgramStopTest, AKilledRunsDeadDriveIsClearedAtTheNextStartAndItsLetterOfferedAgain) {
    {
        auto program = start();
        create_and_mount({{"Disco", "Z:"}});
        program->signal(SIGKILL);
        EXPECT_EQ(program->wait_for_exit(), -1);
    }
    struct stat info;
    ASSERT_EQ(::stat(drive('Z').c_str(), &info), -1);
    ASSERT_EQ(errno, ENOTCONN) << "the drive is dead";
    std::filesystem::remove(launch_file(folder_.path()));  // the killed run's, left behind

    auto program = start();
    EXPECT_TRUE(is_plain_folder(drive('Z')));
    answer(*page_, "login", {{"password", kPassword}});
    const nlohmann::json offered = answer(*page_, "free_drives");
    ASSERT_TRUE(offered.is_array()) << offered.dump();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "Z:"), offered.end()) << offered.dump();
    mount(*page_, "Disco", "Z:");
    EXPECT_TRUE(is_mount_point(drive('Z')));
    program->terminate();
    expect_clean_end(*program);
}

}  // namespace
}  // namespace velmora::app::program_stop_mount_test
