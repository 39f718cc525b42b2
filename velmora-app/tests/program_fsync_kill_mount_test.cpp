// What an fsync acknowledged on a drive of the real program survives the program being killed
// with SIGKILL right after: the disk's storage is a WebDAV server (Apache on 127.0.0.1, started
// here), the disk is made the way the page makes one on the user's own storage (a local space,
// the account linked on the fake account service, the disk created on the WebDAV storage), and
// a round of fsync'd writes (a new file, a rewrite with O_TRUNC, a document saved through a
// temporary file renamed over it with its folder fsync'd) reads back byte for byte once the
// program is started again and the disk mounted. Skipped where /dev/fuse cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/mount/testing/synced_writes.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "real_program.hpp"

namespace velmora::app::program_fsync_kill_mount_test {
namespace {

namespace fsys = std::filesystem;
using desktop::testing::Page;
using mount::testing::random_bytes;
using mount::testing::sync_folder;
using mount::testing::write_synced;
using testing::answer;
using testing::appears;
using testing::is_mount_point;
using testing::launch_file;
using testing::open_page;
using testing::read_file;
using testing::RealProgram;

constexpr const char* kPassword = "Uccisione-Netta-2026";
constexpr const char* kEmail = "ada@example.com";
constexpr const char* kDavUser = "utente";
constexpr const char* kDavPassword = "segreto-dav";
constexpr const char* kDisk = "Dav";

// The content each path was last acknowledged with, by path below the drive.
using Acknowledged = std::map<std::string, std::string>;

// A round of durable writes over files that already have an acknowledged version; each path's
// content goes into `acknowledged` once its fsyncs returned success.
void durable_round(const fsys::path& drive, Acknowledged& acknowledged) {
    std::mt19937_64 random(20261225);
    ASSERT_EQ(::mkdir((drive / "docs").c_str(), 0755), 0);
    ASSERT_EQ(sync_folder(drive), 0);
    const std::pair<const char*, std::size_t> earlier[] = {{"rewritten.txt", 90000},
                                                           {"docs/saved.doc", 4000}};
    for (const auto& [path, size] : earlier) {
        const std::string first = random_bytes(size, random);
        ASSERT_EQ(write_synced(drive / path, first, O_CREAT | O_EXCL), 0) << path;
        acknowledged[path] = first;
    }

    const std::string fresh = random_bytes(3001, random);
    ASSERT_EQ(write_synced(drive / "new.bin", fresh, O_CREAT | O_EXCL), 0);
    acknowledged["new.bin"] = fresh;

    const std::string rewrite = random_bytes(17, random);
    ASSERT_EQ(write_synced(drive / "rewritten.txt", rewrite, O_TRUNC), 0);
    acknowledged["rewritten.txt"] = rewrite;

    const std::string document = "document\n" + random_bytes(4000, random);
    ASSERT_EQ(write_synced(drive / "docs/saved.doc.tmp", document, O_CREAT | O_EXCL), 0);
    ASSERT_EQ(::rename((drive / "docs/saved.doc.tmp").c_str(), (drive / "docs/saved.doc").c_str()),
              0);
    ASSERT_EQ(sync_folder(drive / "docs"), 0);
    acknowledged["docs/saved.doc"] = document;
}

class ProgramFsyncKillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        testing::set_start_environment(env_, folder_.path());
        env_.set("VELMORA_MOUNT_ROOT", std::nullopt);
        testing::use_account_service(folder_.path(), service_.base_url());
    }
    void TearDown() override { testing::detach_left_mounted(drive()); }

    [[nodiscard]] fsys::path drive() const {
        return folder_.path() / "run" / "velmora-drives" / "Z";
    }

    // A start of the program on the test's folder, with a page on it.
    std::unique_ptr<RealProgram> start() {
        auto program = std::make_unique<RealProgram>(folder_.path());
        EXPECT_TRUE(appears(launch_file(folder_.path()))) << program->error_text();
        page_ = open_page(launch_file(folder_.path()));
        return program;
    }

    void mount() {
        EXPECT_EQ(
            answer(*page_, "mount_disk", {{"name", kDisk}, {"drive", "Z:"}, {"space", "cloud"}}),
            false);
        EXPECT_TRUE(is_mount_point(drive()));
    }

    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    cp_client::testing::FakeAccountService service_;
    std::unique_ptr<Page> page_;
};

TEST_F(ProgramFsyncKillTest, FsyncedFilesOnAWebDavDiskReadBackAfterTheProgramIsKilled) {
    auto dav = webdav::testing::ApacheDavServer::start(kDavUser, kDavPassword);
    ASSERT_TRUE(dav) << dav.error();
    Acknowledged acknowledged;
    {
        auto program = start();
        answer(*page_, "create", {{"password", kPassword}});
        answer(*page_, "cloud_connect", {{"email", kEmail}, {"password", kPassword}});
        const nlohmann::json webdav = {{"kind", "webdav"},
                                       {"base_url", (*dav)->url()},
                                       {"username", kDavUser},
                                       {"password", kDavPassword}};
        answer(*page_, "create_byo_disk",
               {{"name", kDisk},
                {"backends", nlohmann::json::array({webdav})},
                {"data", 1},
                {"parity", 0},
                {"ephemeral", false}});
        mount();
        durable_round(drive(), acknowledged);
        program->signal(SIGKILL);
        EXPECT_EQ(program->wait_for_exit(), -1);
    }
    ASSERT_FALSE(HasFatalFailure());
    fsys::remove(launch_file(folder_.path()));  // the killed run's, left behind

    auto program = start();
    answer(*page_, "login", {{"password", kPassword}});
    mount();
    for (const auto& [path, bytes] : acknowledged) {
        const std::string read = read_file(drive() / path);
        EXPECT_TRUE(read == bytes) << path << " reads " << read.size() << " bytes, " << bytes.size()
                                   << " were acknowledged";
    }
    EXPECT_FALSE(fsys::exists(drive() / "docs/saved.doc.tmp"));
    program->terminate();
    EXPECT_EQ(program->wait_for_exit(std::chrono::seconds(120)), 0) << program->error_text();
}

}  // namespace
}  // namespace velmora::app::program_fsync_kill_mount_test
