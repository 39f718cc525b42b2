// The drive over FUSE as programs use it: the disk "Disco" of a local space mounted by the
// program velmora-mount-disk in a temporary folder, reached with the usual shell tools.
// Skipped where /dev/fuse cannot be opened.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/testing/synced_writes.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disk_process.hpp"

namespace velmora::mount::drive_mount_test {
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
    std::unique_ptr<DiskProcess> mount(int open_handle_wait_ms = 1000,
                                       const std::vector<std::string>& options = {}) {
        auto process =
            std::make_unique<DiskProcess>(data(), root(), "M:", open_handle_wait_ms, options);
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

// The peak resident memory of the process (VmHWM), in bytes; 0 when it cannot be read.
std::uint64_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// A file eight times the per-file bound streams through the drive in bounded memory: while it is
// copied in, the mount's peak grows by no more than the total bound and a margin for the buffers
// of the drive, the sealing and the sanitizers (whose quarantine of freed memory is kept small
// here). Reading it back is the read path's concern, measured before it.
TEST_F(DriveMountTest, ALargeRandomFileCopiedInComesBackIdentical) {
    constexpr std::uint64_t kFileBound = 8 << 20;
    constexpr std::uint64_t kTotalBound = 16 << 20;
    constexpr std::uint64_t kMargin = 64 << 20;
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::optional<std::string> kept =
        asan == nullptr ? std::nullopt : std::optional<std::string>(asan);
    ::setenv("ASAN_OPTIONS", (kept.value_or("") + ":quarantine_size_mb=16").c_str(), 1);
    auto disk = mount(1000, {"--file-bound=" + std::to_string(kFileBound),
                             "--total-bound=" + std::to_string(kTotalBound)});
    if (kept) {
        ::setenv("ASAN_OPTIONS", kept->c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_EQ(run(*disk, "head -c 1M /dev/urandom > $W/small; cp $W/small $D/small"), 0);
    const std::uint64_t before = peak_memory(disk->pid());
    ASSERT_EQ(run(*disk, "head -c 64M /dev/urandom > $W/big; cp $W/big $D/big"), 0);
    const std::uint64_t peak = peak_memory(disk->pid());
    ASSERT_EQ(run(*disk, "cmp $W/big $D/big"), 0);
    EXPECT_EQ(fsys::file_size(disk->drive() / "big"), 64ULL << 20);
    EXPECT_GT(before, 0u);
    EXPECT_LT(peak, before + kTotalBound + kMargin) << "peak " << peak << ", before " << before;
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

// Bytes of the files under the folder.
std::uintmax_t bytes_under(const fsys::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fsys::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// Chunks stored under the folder: the fragments of its disks' objects.
std::size_t chunks_under(const fsys::path& folder) {
    std::size_t chunks = 0;
    for (const auto& entry : fsys::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().string().find("/obj/") != std::string::npos) {
            ++chunks;
        }
    }
    return chunks;
}

// The original paths in the trash of the disk the program mounts, read with its key while no
// drive holds the disk.
std::vector<std::string> trashed_paths(const fsys::path& data) {
    std::array<std::uint8_t, 32> bytes{};
    std::ifstream(data / "test-key", std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    auto key = std::make_shared<const crypto::LockedKey>(crypto::LockedKey(bytes));
    auto local = storage::open_local_backend(data / "space");
    EXPECT_TRUE(local);
    if (!local) return {};
    auto space = engine::new_space(key, local->store, local->backend);
    auto disk = run_on_mount_runtime(engine::open_disk(*space, "Disco"));
    EXPECT_TRUE(disk) << disk.error().message();
    if (!disk) return {};
    std::vector<std::string> paths;
    for (const auto& entry : disk->trash) paths.push_back(entry.original_path);
    return paths;
}

std::string pread_all(int fd, std::size_t length) {
    std::string text(length, '\0');
    const ssize_t got = ::pread(fd, text.data(), length, 0);
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

bool write_text(int fd, std::string_view text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST_F(DriveMountTest, AnOpenFileKeepsWorkingAcrossRenamesOfItselfAndItsFolder) {
    {
        auto disk = mount();
        const fsys::path drive = disk->drive();
        fsys::create_directory(drive / "a");
        const int fd = ::open((drive / "a" / "f").c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_text(fd, "one"));
        fsys::rename(drive / "a" / "f", drive / "a" / "g");
        EXPECT_TRUE(write_text(fd, "two")) << std::strerror(errno);
        fsys::rename(drive / "a", drive / "b");
        EXPECT_TRUE(write_text(fd, "three")) << std::strerror(errno);
        EXPECT_EQ(pread_all(fd, 64), "onetwothree");
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
        EXPECT_EQ(st.st_size, 11);
        EXPECT_EQ(::close(fd), 0);
        ASSERT_EQ(disk->stop(), 0);
    }
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        test "$(cat $D/b/g)" = onetwothree
        test ! -e $D/a
        test ! -e $D/b/f
    )SH"),
              0);
}

TEST_F(DriveMountTest, AFileRemovedWhileOpenIsReadAndWrittenUntilItsCloseThenGone) {
    const std::string random = [] {
        std::ifstream source("/dev/urandom", std::ios::binary);
        std::string bytes(2 << 20, '\0');
        source.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }();
    {
        auto disk = mount();
        ASSERT_EQ(run(*disk, "echo kept > $D/kept"), 0);
        ASSERT_EQ(disk->stop(), 0);
    }
    const std::uintmax_t stored_before = bytes_under(data() / "space");
    {
        auto disk = mount();
        const fsys::path file = disk->drive() / "scratch";
        const int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        EXPECT_FALSE(fsys::exists(file));
        EXPECT_TRUE(write_text(fd, random)) << std::strerror(errno);
        EXPECT_EQ(pread_all(fd, random.size() + 1), random);
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), random.size());
        EXPECT_EQ(::close(fd), 0);
        EXPECT_FALSE(fsys::exists(file));
        EXPECT_EQ(run(*disk, "test \"$(ls $D)\" = kept"), 0) << "no hidden name is shown";
        ASSERT_EQ(disk->stop(), 0);
    }
    EXPECT_LT(bytes_under(data() / "space"), stored_before + random.size() / 2)
        << "nothing of the removed file's content was stored";
    auto disk = mount();
    EXPECT_EQ(run(*disk, "test \"$(ls -A $D)\" = kept"), 0);
}

TEST_F(DriveMountTest, AProgramsTemporaryFileRemovedRightAfterItsCreationWorks) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        perl -MFile::Temp=tempfile -e '
            my $fh = tempfile(DIR => $ARGV[0]);
            print $fh "x" x 100000 or die "write: $!";
            seek($fh, 0, 0) or die "seek: $!";
            local $/; my $back = <$fh>;
            die "read back " . length($back) unless $back eq "x" x 100000;
            die "stat: $!" unless (stat($fh))[7] == 100000;
            close $fh or die "close: $!";
        ' $D
        test -z "$(ls -A $D)"
    )SH"),
              0);
}

TEST_F(DriveMountTest, AnUnmountDuringACopyTrashesThatFileAndKeepsEveryOther) {
    auto disk = mount();
    ASSERT_EQ(run(*disk, R"SH(
        mkdir $D/safe
        for i in 1 2 3; do head -c $((i * 70001)) /dev/urandom > $W/f$i; cp $W/f$i $D/safe/f$i; done
        echo before > $D/note.txt
        # A copy that holds one descriptor and writes as its slow source gives.
        (while head -c 65536 /dev/urandom; do sleep 0.05; done) 2>/dev/null |
            dd of=$D/copy bs=64k iflag=fullblock 2>/dev/null &
        echo $! > $W/copier
        sleep 1
    )SH"),
              0);
    ASSERT_EQ(disk->stop(), 0);
    ASSERT_EQ(run(*disk, "while kill -0 $(cat $W/copier) 2>/dev/null; do sleep 0.1; done"), 0);

    EXPECT_EQ(trashed_paths(data()), std::vector<std::string>{"/copy"});
    auto again = mount();
    EXPECT_EQ(run(*again, R"SH(
        test ! -e $D/copy
        for i in 1 2 3; do cmp $W/f$i $D/safe/f$i; done
        test "$(cat $D/note.txt)" = before
    )SH"),
              0);
}

// A cp onto the drive from a pipe fed `fed` bytes and then held open, so that cp waits there with
// the copy open; the script ends once the drive shows the copy that long. Its feeder's and cp's
// process ids go to $W/feeder and $W/copier.
std::string held_copy_script(const std::string& copy, int fed) {
    return fmt::format(R"SH(
        head -c 2M /dev/urandom > $W/source; rm -f $W/pipe; mkfifo $W/pipe
        (head -c {1} $W/source; exec sleep 300) > $W/pipe &
        echo $! > $W/feeder
        (cp $W/pipe $D{0} || true) 2>/dev/null &
        echo $! > $W/copier
        for i in $(seq 1 600); do
            [ "$(stat -c %s $D{0} 2>/dev/null || echo -1)" -ge {1} ] && exit 0; sleep 0.1
        done
        exit 1
    )SH",
                       copy, fed);
}

// A cp killed with the drive's process at a few points of its run: before its first bytes, with
// bytes the drive still held in memory, and once part of the file streamed to the disk; each time
// the state held the file when the kill came. The next mount takes every such copy to the trash:
// none stays under its name, empty or cut short.
TEST_F(DriveMountTest, ACopyCutByAKillGoesToTheTrashAtTheNextMountWhereverItWasCut) {
    const std::vector<std::string> options = {"--file-bound=1048576"};
    std::vector<std::string> copies;
    for (const int fed_kib : {0, 64, 1300}) {
        SCOPED_TRACE(fed_kib);
        auto disk = mount(1000, options);
        if (!copies.empty()) {
            EXPECT_EQ(run(*disk, "test ! -e $D" + copies.back()), 0) << copies.back();
        }
        const std::string copy = "/copia" + std::to_string(fed_kib) + ".bin";
        ASSERT_EQ(run(*disk, held_copy_script(copy, fed_kib * 1024)), 0);
        // A save of the folder's entries: the disk's state holds the copy as the kill finds it.
        ASSERT_EQ(testing::sync_folder(disk->drive()), 0);
        disk->kill_outright();
        ASSERT_EQ(run(*disk,
                      "kill $(cat $W/feeder); "
                      "while kill -0 $(cat $W/copier) 2>/dev/null; do sleep 0.1; done"),
                  0);
        copies.push_back(copy);
    }
    {
        auto disk = mount(1000, options);
        EXPECT_EQ(run(*disk, "test ! -e $D" + copies.back()), 0) << copies.back();
        EXPECT_EQ(disk->stop(), 0);
    }
    std::vector<std::string> trashed = trashed_paths(data());
    std::ranges::sort(trashed);
    std::ranges::sort(copies);
    EXPECT_EQ(trashed, copies);
}

// Zeros added by a length or a far write cost a handful of chunks whatever their length, and
// while one file grows by 64 GiB the rest of the drive answers. `timeout` only turns a stall
// into a failure.
TEST_F(DriveMountTest, ALargeSparseExtensionStoresAHandfulOfChunksAndLeavesTheDriveFree) {
    auto disk = mount();
    ASSERT_EQ(run(*disk, "echo kept > $D/kept; : > $D/sparse"), 0);
    ASSERT_EQ(disk->stop(), 0);
    const std::size_t chunks_before = chunks_under(data() / "space");
    disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        timeout 300 truncate -s 64G $D/sparse &
        extension=$!
        test "$(timeout 60 ls $D | sort | tr '\n' ' ')" = "kept sparse "
        wait $extension
        test "$(stat -c %s $D/sparse)" = $((64 << 30))
        test "$(tail -c 1 $D/sparse | od -An -tx1 | tr -d ' ')" = 00
        printf end | timeout 300 dd of=$D/far bs=1 seek=$((64 << 30)) 2>/dev/null
        test "$(stat -c %s $D/far)" = $(((64 << 30) + 3))
        test "$(tail -c 3 $D/far)" = end
        test "$(head -c 4096 $D/far | tr -d '\0' | wc -c)" = 0
    )SH"),
              0);
    ASSERT_EQ(disk->stop(), 0);
    // The run of zeros once, the end of the far file, and a margin for pieces of the state.
    EXPECT_LE(chunks_under(data() / "space"), chunks_before + 4);
    disk = mount();
    EXPECT_EQ(run(*disk, "test \"$(tail -c 3 $D/far)\" = end"), 0);
}

// A size past what one file's node may list is refused as too large, before anything changes.
TEST_F(DriveMountTest, ASizeBeyondWhatTheDiskDescribesIsRefusedAsTooLarge) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        too_large() { if timeout 60 "$@" 2>$W/err; then exit 1; fi; grep -q "File too large" $W/err; }
        echo abc > $D/f
        too_large truncate -s 999999999999999 $D/f
        too_large dd if=/dev/zero of=$D/f bs=1 count=1 seek=$((1 << 40)) conv=notrunc
        test "$(cat $D/f)" = abc
        too_large truncate -s 999999999999999 $D/new
        test "$(stat -c %s $D/new)" = 0
    )SH"),
              0);
}

// Names are counted in UTF-16 units, as the volume reports its limit.
TEST_F(DriveMountTest, ANameLongerThanTheVolumesLimitIsRefusedAndItsFolderStaysListed) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        too_long() { if "$@" 2>$W/err; then exit 1; fi; grep -q "File name too long" $W/err; }
        long=$(printf 'n%.0s' $(seq 256))
        accented=$(printf '\xc3\xa9%.0s' $(seq 255))
        mkdir $D/dir
        touch $D/dir/file
        too_long touch $D/dir/$long
        too_long mkdir $D/dir/$long
        too_long mv $D/dir/file $D/dir/$long
        too_long rm $D/dir/$long
        too_long rmdir $D/dir/$long
        too_long truncate -s 1 $D/dir/$long
        too_long stat $D/dir/$long
        too_long touch $D/dir/${accented}e
        touch $D/dir/${long:1} $D/dir/$accented
        test "$(ls $D/dir | wc -l)" = 3
        test -e $D/dir/file
    )SH"),
              0);
}

// The drive keeps the rule that only a file replaces a file: a folder is never renamed onto
// another, whose content stays, and the refusal reads as an existing name.
TEST_F(DriveMountTest, AFolderRenamedOntoAFolderIsRefusedAsExisting) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        rename_errno() { perl -e 'rename($ARGV[0], $ARGV[1]) and exit 0; print $!+0' "$@"; }
        mkdir -p $D/src/in $D/empty $D/full
        echo moved > $D/src/in/g
        echo kept > $D/full/f
        test "$(rename_errno $D/src $D/full)" = 17
        test "$(rename_errno $D/src $D/empty)" = 17
        test "$(cat $D/full/f)" = kept
        test "$(cat $D/src/in/g)" = moved
        test -d $D/empty
        rename_errno $D/src $D/fresh
        test "$(cat $D/fresh/in/g)" = moved
    )SH"),
              0);
}

// A new folder shows when it was made, and a folder's modified and change times move with every
// change of its entries.
TEST_F(DriveMountTest, AFoldersTimesMoveWithItsEntries) {
    auto disk = mount();
    EXPECT_EQ(run(*disk, R"SH(
        times() { stat -c '%y %z' "$1"; }
        moves() { local folder=$1; shift; local before; before=$(times $folder); "$@"
                  test "$(times $folder)" != "$before" || { echo "unmoved by $*"; exit 1; }; }
        started=$(stat -c %Y $D)
        sleep 1.1
        mkdir $D/dir $D/other
        test "$(stat -c %Y $D/dir)" -gt $started
        test "$(stat -c %Y $D)" -gt $started
        moves $D/dir touch $D/dir/file
        moves $D/dir mkdir $D/dir/sub
        moves $D/dir mv $D/dir/file $D/dir/renamed
        moves $D/dir mv $D/dir/renamed $D/other/renamed
        moves $D/other mv $D/other/renamed $D/dir/back
        moves $D/dir rm $D/dir/back
        moves $D/dir rmdir $D/dir/sub
    )SH"),
              0);
}

}  // namespace
}  // namespace velmora::mount::drive_mount_test
