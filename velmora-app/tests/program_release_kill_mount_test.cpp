// A release of the trash's data survives the real program being killed with SIGKILL at each of
// its steps: the disk lives on the account service's store (the fake one, on 127.0.0.1), which
// holds the chosen request of the release (the state's put, the release record's put, the first
// or a later fragment's deletion) while the program is killed, then lets it land or drops it.
// After each kill a second computer of the account (its own data folder, its own run of the
// program) mounts the disk, and the killed one starts again and puts back what the trash still
// holds: on both every kept or restored file reads back byte for byte through the drive and the
// deleted ones are gone; then the disk's check finds no file missing content, and the next
// round's saves and release go on. Once with a chunk cache and once online only. Skipped where
// /dev/fuse cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/mount/testing/synced_writes.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "real_program.hpp"

namespace velmora::app::program_release_kill_mount_test {
namespace {

namespace fsys = std::filesystem;
using cp_client::testing::RequestHold;
using desktop::testing::Page;
using mount::testing::random_bytes;
using mount::testing::write_synced;
using testing::answer;
using testing::appears;
using testing::is_mount_point;
using testing::launch_file;
using testing::open_page;
using testing::read_file;
using testing::RealProgram;

constexpr const char* kPassword = "Rilascio-Interrotto-2026";
constexpr const char* kEmail = "bruna@example.com";
constexpr const char* kDisk = "Nuvola";

struct KillPoint {
    const char* name;
    RequestHold held;
    bool landed;  // the held request done on the store before the program died
};

const KillPoint kKillPoints[] = {
    {"state put, not landed", {"PUT", "/v1/blob", "/state"}, false},
    {"state put, landed", {"PUT", "/v1/blob", "/state"}, true},
    {"release record put, not landed", {"PUT", "/v1/blob", "/released"}, false},
    {"release record put, landed", {"PUT", "/v1/blob", "/released"}, true},
    {"first fragment deletion, not landed", {"DELETE", "/v1/chunk", ""}, false},
    {"later fragment deletion, landed", {"DELETE", "/v1/chunk", "", 1}, true},
};

// One computer of the account: its folder (data, runtime folder, drives) and its run.
struct Computer {
    explicit Computer(fsys::path folder) : home(std::move(folder)) {}

    fsys::path home;
    std::unique_ptr<RealProgram> program;
    std::unique_ptr<Page> page;

    [[nodiscard]] fsys::path drive() const { return home / "run" / "velmora-drives" / "Z"; }
};

class ProgramReleaseKillTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        env_.set("VELMORA_MOUNT_ROOT", std::nullopt);
        for (const Computer* computer : {&a_, &b_}) {
            testing::use_account_service(computer->home, service_.base_url());
        }
    }
    void TearDown() override {
        for (Computer* computer : {&a_, &b_}) {
            computer->program.reset();
            testing::detach_left_mounted(computer->drive());
        }
    }

    void start(Computer& computer) {
        testing::set_start_environment(env_, computer.home);
        fsys::remove(launch_file(computer.home));  // a killed run's, left behind
        computer.program = std::make_unique<RealProgram>(computer.home);
        ASSERT_TRUE(appears(launch_file(computer.home))) << computer.program->error_text();
        computer.page = open_page(launch_file(computer.home));
    }
    // The first start of a computer: its local space, then the account.
    void join_account(Computer& computer) {
        start(computer);
        answer(*computer.page, "create", {{"password", kPassword}});
        answer(*computer.page, "cloud_connect", {{"email", kEmail}, {"password", kPassword}});
    }

    static void mount(Computer& computer) {
        EXPECT_EQ(answer(*computer.page, "mount_disk",
                         {{"name", kDisk}, {"drive", "Z:"}, {"space", "cloud"}}),
                  false);
        ASSERT_TRUE(is_mount_point(computer.drive()));
    }
    // Forced, as the page confirms it: the files were written just now. A close deferred until
    // the staged chunks are uploaded is waited for.
    static void unmount(Computer& computer) {
        answer(*computer.page, "unmount_disk",
               {{"name", kDisk}, {"space", "cloud"}, {"force", true}});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (closing(computer)) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the disk never closed";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static bool closing(Computer& computer) {
        for (const nlohmann::json& disk : answer(*computer.page, "list_disks")) {
            if (disk.value("name", "") == kDisk) return disk.value("closing", false);
        }
        return false;
    }

    // Through A's drive: a file kept and two to delete, each its own chunk, until the store
    // holds all three (a chunk cache uploads them in the background).
    void write_round(const std::string& round) {
        const std::size_t stored = service_.chunk_count();
        for (const char* kind : {"kept", "doomed-a", "doomed-b"}) {
            const std::string path = round + "-" + kind + ".bin";
            const std::string bytes = random_bytes(2000, random_);
            ASSERT_EQ(write_synced(a_.drive() / path, bytes, O_CREAT | O_EXCL), 0) << path;
            (std::string_view(kind) == "kept" ? kept_ : doomed_)[path] = bytes;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (service_.chunk_count() < stored + 3) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the files were not uploaded";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Into the trash, once uploaded: a chunk only the trash names is never uploaded, and one the
    // tree names at the close is kept by its automatic snapshot.
    void delete_doomed() {
        for (const auto& [path, bytes] : doomed_) {
            if (fsys::exists(a_.drive() / path)) {
                ASSERT_TRUE(fsys::remove(a_.drive() / path)) << path;
            }
        }
    }

    void expect_files_as_kept(Computer& computer) {
        mount(computer);
        for (const auto& [path, bytes] : kept_) {
            EXPECT_TRUE(read_file(computer.drive() / path) == bytes) << path;
        }
        for (const auto& [path, bytes] : doomed_) {
            EXPECT_FALSE(fsys::exists(computer.drive() / path)) << path;
        }
        unmount(computer);
    }

    // What a cut release left in the trash is whole: each entry put back on A is kept from now.
    void restore_what_the_trash_holds() {
        const nlohmann::json entries =
            answer(*a_.page, "trash_list", {{"name", kDisk}, {"space", "cloud"}});
        for (const nlohmann::json& entry : entries) {
            const nlohmann::json restored = answer(
                *a_.page, "trash_restore",
                {{"name", kDisk}, {"space", "cloud"}, {"id", entry.at("id")}, {"replace", false}});
            ASSERT_TRUE(restored.is_string()) << entry.dump();
            const auto doomed = doomed_.find(restored.get<std::string>().substr(1));
            ASSERT_NE(doomed, doomed_.end()) << restored;
            kept_.insert(doomed_.extract(doomed));
        }
    }

    // The disk's check: no file names content its storages lack, nothing had to be repaired.
    void expect_disk_whole() {
        const nlohmann::json check =
            answer(*a_.page, "verifica_disco", {{"name", kDisk}, {"space", "cloud"}});
        ASSERT_TRUE(check.is_object());
        EXPECT_EQ(check.value("recuperati", -1), 0) << check.dump();
        EXPECT_EQ(check.value("file_incompleti", nlohmann::json()), nlohmann::json::array())
            << check.dump();
    }

    // A's trash emptied, with A killed while the store holds the chosen request.
    void kill_inside_release(const KillPoint& point) {
        service_.hold(point.held);
        a_.page->call("svuota", "trash_empty", {{"name", kDisk}, {"space", "cloud"}});
        ASSERT_TRUE(service_.wait_until_held(std::chrono::seconds(60)))
            << "the release never made the request held";
        a_.program->signal(SIGKILL);
        EXPECT_EQ(a_.program->wait_for_exit(), -1);
        service_.let_go(point.landed);
    }

    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    cp_client::testing::FakeAccountService service_;
    Computer a_{folder_.path() / "a"};
    Computer b_{folder_.path() / "b"};
    std::mt19937_64 random_{20261226};
    std::map<std::string, std::string> kept_;
    std::map<std::string, std::string> doomed_;  // deleted, or still in the trash
};

TEST_P(ProgramReleaseKillTest, EachStepOfAReleaseCutByAKillLeavesTheDiskWhole) {
    const bool online_only = GetParam();
    join_account(a_);
    answer(*a_.page, "create_velmora_disk", {{"name", kDisk}, {"ephemeral", online_only}});
    join_account(b_);
    for (const KillPoint& point : kKillPoints) {
        SCOPED_TRACE(point.name);
        mount(a_);
        write_round(point.name);
        delete_doomed();
        unmount(a_);
        kill_inside_release(point);
        ASSERT_FALSE(HasFatalFailure());

        expect_files_as_kept(b_);
        start(a_);
        answer(*a_.page, "login", {{"password", kPassword}});
        restore_what_the_trash_holds();
        expect_files_as_kept(a_);
        expect_disk_whole();
        ASSERT_FALSE(HasFatalFailure());
    }
    const nlohmann::json emptied =
        answer(*a_.page, "trash_empty", {{"name", kDisk}, {"space", "cloud"}});
    EXPECT_TRUE(emptied.is_object()) << emptied.dump();
    EXPECT_EQ(answer(*a_.page, "trash_list", {{"name", kDisk}, {"space", "cloud"}}),
              nlohmann::json::array());
    expect_files_as_kept(b_);
    for (Computer* computer : {&a_, &b_}) {
        computer->program->terminate();
        EXPECT_EQ(computer->program->wait_for_exit(std::chrono::seconds(120)), 0)
            << computer->program->error_text();
    }
}

INSTANTIATE_TEST_SUITE_P(CacheModes, ProgramReleaseKillTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return std::string(mode.param ? "OnlineOnly" : "WithChunkCache");
                         });

}  // namespace
}  // namespace velmora::app::program_release_kill_mount_test
