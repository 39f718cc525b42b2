// The drive over FUSE as programs use it: the disk "Disco" of a local space mounted by the
// program velmora-mount-disk in a temporary folder, reached with the usual shell tools.
// Skipped where /dev/fuse cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disk_process.hpp"

namespace velmora::mount {
namespace {

using testing::DiskProcess;
namespace fsys = std::filesystem;

// Runs a bash script with D set to the drive and W to the work folder; its exit status.
int shell(const fsys::path& drive, const fsys::path& work, const std::string& script) {
    const fsys::path file = work / "script.sh";
    std::ofstream(file) << "D='" << drive.string() << "'\nW='" << work.string() << "'\n"
                        << script << "\n";
    const int status = std::system(("bash -euo pipefail " + file.string()).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DriveMountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }

    // Starts the program; fails the test when its drive does not come up.
    std::unique_ptr<DiskProcess> mount(int open_handle_wait_ms = 1000) {
        auto process = std::make_unique<DiskProcess>(data(), root(), "M:", open_handle_wait_ms);
        EXPECT_TRUE(process->wait_until_mounted()) << process->errors();
        return process;
    }

    [[nodiscard]] fsys::path data() const { return folder_.path() / "data"; }
    [[nodiscard]] fsys::path root() const { return folder_.path() / "drives"; }
    [[nodiscard]] fsys::path work() const { return folder_.path() / "work"; }
    int run(const DiskProcess& disk, const std::string& script) {
        fsys::create_directories(work());
        return shell(disk.drive(), work(), script);
    }

    storage::testing::TempFolder folder_;
};

TEST_F(DriveMountTest, ALargeRandomFileCopiedInComesBackIdentical) {
    auto disk = mount();
    ASSERT_EQ(run(*disk, "head -c 1G /dev/urandom > $W/big; cp $W/big $D/big; cmp $W/big $D/big"),
              0);
    EXPECT_EQ(fsys::file_size(disk->drive() / "big"), 1ULL << 30);
    EXPECT_EQ(disk->stop(), 0);
}

TEST_F(DriveMountTest, ShellToolsBehaveAsOnAnyFolder) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        mkdir -p $D/a/b/c
        touch $D/a/b/c/empty
        echo hello > $D/a/note.txt
        mv $D/a/note.txt $D/a/b/moved.txt
        test ! -e $D/a/note.txt
        test "$(cat $D/a/b/moved.txt)" = hello
        truncate -s 100 $D/a/b/moved.txt
        test "$(stat -c %s $D/a/b/moved.txt)" = 100
        perl -e "truncate(\$ARGV[0], 3) or die" $D/a/b/moved.txt
        test "$(cat $D/a/b/moved.txt)" = hel
        test "$(stat -c %s $D/a/b/c/empty)" = 0
        ls -la $D/a | grep -q " \.$"
        ls -la $D/a | grep -q " \.\.$"
        test "$(stat -c %F $D/a/b)" = directory
        test "$(stat -c %a $D/a/b/moved.txt)" = 600
        mkdir $D/kept
        ! rmdir $D/a 2>/dev/null
        rm -r $D/a
        test ! -e $D/a
        test "$(ls $D)" = kept
    )SH"),
              0);
}

TEST_F(DriveMountTest, WhatWasWrittenIsThereAfterUnmountAndMount) {
    {
        auto disk = mount();
        ASSERT_EQ(run(*disk, R"SH(
            head -c 5M /dev/urandom > $W/five
            mkdir $D/docs
            cp $W/five $D/docs/five
            printf "short" > $D/docs/short.txt
        )SH"),
                  0);
        ASSERT_EQ(disk->stop(), 0);
    }
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        cmp $W/five $D/docs/five
        test "$(cat $D/docs/short.txt)" = short
    )SH"),
              0);
}

TEST_F(DriveMountTest, ASecondMountOnTheSameFolderIsRefusedAsADriveInUse) {
    auto first = mount();
    DiskProcess second(data(), root(), "M:");
    EXPECT_FALSE(second.wait_until_mounted());
    EXPECT_EQ(second.wait_for_end(std::chrono::seconds(60)), 2);
    const std::string errors = second.errors();
    EXPECT_NE(errors.find("mount fallito: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("D0000035"), std::string::npos) << errors;
    EXPECT_EQ(run(*first, "echo still > $D/here; test \"$(cat $D/here)\" = still"), 0);
}

TEST_F(DriveMountTest, UnmountWithAFileStillOpenEndsAfterItsWait) {
    auto disk = mount(500);
    ASSERT_EQ(run(*disk, "echo open > $D/held"), 0);
    const int held = ::open((disk->drive() / "held").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(disk->stop(std::chrono::seconds(60)), 0) << "the unmount waited without end";
    ::close(held);
}

TEST_F(DriveMountTest, AKilledDriveKeepsEveryFileClosedBeforeTheLastSave) {
    auto disk = mount();
    ASSERT_EQ(run(*disk, R"SH(
        mkdir $D/safe
        for i in $(seq 1 20); do head -c $((i * 4099)) /dev/urandom > $W/f$i; cp $W/f$i $D/safe/f$i; done
    )SH"),
              0);
    // The worker saves within 1.5 s of a change; give it that and the store.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(run(*disk,
                  "(dd if=/dev/urandom of=$D/huge bs=1M count=4096 2>/dev/null || true) & "
                  "echo $! > $W/copier"),
              0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    disk->kill_outright();
    ASSERT_EQ(run(*disk,
                  "wait_for() { while kill -0 $1 2>/dev/null; do sleep 0.1; done; }; "
                  "wait_for $(cat $W/copier)"),
              0);

    auto again = mount();
    EXPECT_EQ(run(*again, "for i in $(seq 1 20); do cmp $W/f$i $D/safe/f$i; done"), 0);
}

}  // namespace
}  // namespace velmora::mount
