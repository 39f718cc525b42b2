/*
 * Drives the whole host through real system calls: each fixture test mounts a drive backed by an
 * in-memory file system, works on it as a program would, and then checks both what the kernel
 * answered and which calls reached the memory file system. Tests skip where FUSE or mounting is
 * unavailable. Since the kernel reports some releases only after close(2) has returned, checks
 * that depend on them poll through eventually. The last two tests kill a child process to leave a
 * dead mount behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <velmora/winfsp/drive_probe.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "memory_file_system.hpp"

namespace velmora::winfsp::file_system_test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using testing::MemoryFileSystem;
using ::testing::Not;

// Given to each file system created here; the unmount test measures against it.
constexpr auto kOpenHandleWait = 500ms;

// The component limit of 255 is what the long-name test probes from both sides.
VolumeParams test_volume() {
    VolumeParams params;
    params.sector_size = 512;
    params.sectors_per_allocation_unit = 1;
    params.max_component_length = 255;
    params.file_info_timeout = 1000;
    params.post_cleanup_when_modified_only = true;
    params.file_system_name = u"velmoratest";
    return params;
}

// Tries a real open, since the device node can exist without being usable. A failure returns at
// once, leaving errno for the skip message. Success does not yet mean that mounting is permitted,
// which mount finds out.
bool fuse_device_opens() {
    const int fd = ::open("/dev/fuse", O_RDWR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Empty when the folder could not be made; callers check that before they build paths on it.
std::filesystem::path fresh_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-winfsp-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// An assertion failing here ends only the helper, not the calling test.
void write_file(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Closing is checked too, because FUSE can report an error from the flush at this point.
    ASSERT_EQ(::close(fd), 0);
}

// Does a single read of up to 4096 bytes, so contents compared through it must be no longer. A
// failed open comes back as the error text in angle brackets, which lets a test compare it like
// content; a failed read gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<" + std::string(std::strerror(errno)) + ">";
    std::string content(4096, '\0');
    const ssize_t got = ::read(fd, content.data(), content.size());
    ::close(fd);
    content.resize(std::max<ssize_t>(got, 0));
    return content;
}

// An empty result means the folder could not be opened, since even an empty folder lists its dot
// entries. Names come sorted by byte value.
std::vector<std::string> list(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

// The kernel releases an open after close(2) returns; its Close comes a moment later.
bool eventually(const std::function<bool()>& condition) {
    // Counts only the sleeps, so slow conditions can stretch the total past five seconds.
    for (auto waited = 0ms; waited < 5s; waited += 10ms) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the final sleep.
    return condition();
}

// Holds one mounted drive per test. The memory file system is declared first and so destroyed
// last, after the drive that calls into it.
class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fuse_device_opens()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened (" << std::strerror(errno)
                         << "): FUSE is not available here";
        }
        root = fresh_folder();
        ASSERT_FALSE(root.empty());
        file_system = mount(u"X:");
        if (file_system == nullptr) {
            GTEST_SKIP() << "mounting is not permitted here";
        }
        drive = root / "X";
        // Mounting may already have caused calls; tests start from an empty record.
        memory.forget_calls();
    }

    void TearDown() override {
        // Unmounts before the folder is deleted, since remove_all would otherwise walk into the
        // live drive. It also runs after a skip, when the drive may be null and the root empty.
        file_system.reset();
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    // Null when this process may not mount.
    std::unique_ptr<FileSystem> mount(std::u16string_view letter) {
        // The order is create, set the mount point, start the dispatcher. Only AccessDenied counts
        // as a missing permission and leads to a skip; other failures are recorded as test
        // failures.
        auto created = FileSystem::create(test_volume(), memory, {root, kOpenHandleWait});
        EXPECT_TRUE(created);
        if (!created) return nullptr;
        const NtStatus status = (*created)->set_mount_point(letter);
        if (status == NtStatus::AccessDenied) return nullptr;
        EXPECT_EQ(status, NtStatus::Success);
        EXPECT_EQ((*created)->start_dispatcher(), NtStatus::Success);
        return std::move(*created);
    }

    MemoryFileSystem memory;  // outlives the drive that serves it
    std::filesystem::path root;
    std::filesystem::path drive;
    std::unique_ptr<FileSystem> file_system;
};

TEST_F(FileSystemTest, WritesReadsAndStatsFiles) {
    write_file(drive / "f.txt", "hello world");
    // Read straight from the memory file system, this shows that the bytes had arrived by the time
    // close returned.
    EXPECT_EQ(memory.content(u"\\f.txt"), "hello world");
    EXPECT_EQ(read_file(drive / "f.txt"), "hello world");

    struct stat st;
    ASSERT_EQ(::stat((drive / "f.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the mounting user alone
    EXPECT_EQ(st.st_uid, ::getuid());
    // The length of "hello world".
    EXPECT_EQ(st.st_size, 11);
    ASSERT_EQ(::stat(drive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(::stat((drive / "missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A read the file system holds in several pieces reaches the reader whole and in order, and
// the pieces are let go once it is answered.
TEST_F(FileSystemTest, AHeldReadIsSentInItsPiecesAndLetGoAfter) {
    std::string content(3000, '\0');
    // The pattern repeats every 23 letters and 700 is 30 * 23 + 10, so pieces of 700 bytes put in
    // the wrong order would not match. The 3000 bytes stay below what read_file returns.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    memory.add_file(u"\\held.txt", content);
    memory.hold_reads_in_pieces(700);
    EXPECT_EQ(read_file(drive / "held.txt"), content);
    // The reader can have its answer before the host drops the pieces, so the count is polled.
    EXPECT_TRUE(eventually([&] { return memory.held_keepers_alive() == 0; }));
}

TEST_F(FileSystemTest, KeepsAFilesPagesAcrossOpensOnlyWhileItIsUnchanged) {
    memory.add_file(u"\\p.txt", "first");
    EXPECT_EQ(read_file(drive / "p.txt"), "first");
    // The count is taken after the first read, which had to reach the file system; the second must
    // leave it unchanged.
    const int reads = memory.reads();
    EXPECT_EQ(read_file(drive / "p.txt"), "first");
    EXPECT_EQ(memory.reads(), reads);  // the kernel's pages served it

    // A change the kernel did not see, as long as the content before: read afresh.
    memory.change_file(u"\\p.txt", "later");
    // "later" has five bytes, like "first", so the size alone could not reveal the change.
    EXPECT_EQ(read_file(drive / "p.txt"), "later");
    EXPECT_GT(memory.reads(), reads);
}

TEST_F(FileSystemTest, CleanupComesWithCloseAndCloseWithTheRelease) {
    const int fd = ::open((drive / "c.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    // Drops the calls of the create and the write, so the exact list below holds only what closing
    // causes.
    memory.forget_calls();
    ASSERT_EQ(::close(fd), 0);
    // close(2) has waited for the Cleanup.
    EXPECT_THAT(memory.calls(), Contains("cleanup \\c.txt flags=0"));
    // Comparing the whole list also fixes the order, Cleanup before Close, and rules out a second
    // Cleanup.
    EXPECT_TRUE(eventually([&] {
        return memory.calls() ==
               std::vector<std::string>{"cleanup \\c.txt flags=0", "close \\c.txt"};
    }));
}

// The name disappears at once, while the descriptor still reads and writes the file.
TEST_F(FileSystemTest, AHandleKeepsWorkingAfterItsNameIsRemoved) {
    const int fd = ::open((drive / "u.txt").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(::unlink((drive / "u.txt").c_str()), 0);
    EXPECT_FALSE(memory.exists(u"\\u.txt"));
    struct stat st;
    EXPECT_EQ(::stat((drive / "u.txt").c_str(), &st), -1);

    // Two bytes at offset 3 extend "abc" to five. The buffer of eight starts zeroed, so the text
    // read back is terminated.
    ASSERT_EQ(::pwrite(fd, "de", 2, 3), 2);
    char back[8] = {};
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), 5);
    EXPECT_STREQ(back, "abcde");
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(FileSystemTest, UnlinkDeletesInTwoPhases) {
    write_file(drive / "d.txt", "bytes");
    // Waits until the Close of write_file has arrived; coming later, it would land in the record
    // after it was cleared. The first wait ensures that there is a last call to look at.
    ASSERT_TRUE(eventually([&] { return !memory.calls().empty(); }));
    ASSERT_TRUE(eventually([&] { return memory.calls().back() == "close \\d.txt"; }));
    memory.forget_calls();
    ASSERT_EQ(::unlink((drive / "d.txt").c_str()), 0);
    // First the file is marked for deletion, then the Cleanup with flags=1 carries it out; a plain
    // close gives flags=0. The matcher ignores order and allows further calls.
    EXPECT_THAT(memory.calls(),
                IsSupersetOf({"set_delete \\d.txt 1", "cleanup \\d.txt flags=1", "close \\d.txt"}));
    EXPECT_FALSE(memory.exists(u"\\d.txt"));
}

TEST_F(FileSystemTest, RenamesWithAndWithoutReplacing) {
    write_file(drive / "a.txt", "from a");
    write_file(drive / "b.txt", "from b");
    EXPECT_EQ(::renameat2(AT_FDCWD, (drive / "a.txt").c_str(), AT_FDCWD, (drive / "b.txt").c_str(),
                          RENAME_NOREPLACE),
              -1);
    EXPECT_EQ(errno, EEXIST);
    // The refused rename must leave the target's content alone.
    EXPECT_EQ(read_file(drive / "b.txt"), "from b");

    ASSERT_EQ(::rename((drive / "a.txt").c_str(), (drive / "b.txt").c_str()), 0);
    EXPECT_EQ(read_file(drive / "b.txt"), "from a");
    // The expected text is read_file's form of ENOENT.
    EXPECT_EQ(read_file(drive / "a.txt"), "<No such file or directory>");
    EXPECT_THAT(memory.calls(), Contains("rename \\a.txt -> \\b.txt replace=1"));
}

// As Windows does, the host refuses a name past the volume's limit (in UTF-16 units) before any
// call reaches the file system.
TEST_F(FileSystemTest, RefusesANameLongerThanTheVolumesLimit) {
    const std::string longest(255, 'n');
    write_file(drive / longest, "x");
    // Each accented letter is two bytes but one UTF-16 unit, so this name has 510 bytes and
    // exactly 255 units. It is accepted only if the limit counts units.
    std::string accented;
    for (int i = 0; i < 255; ++i) accented += "\xC3\xA9";
    write_file(drive / accented, "y");
    memory.forget_calls();
    // One unit more than the limit in both cases: 256.
    for (const std::string& name : {longest + "n", accented + "e"}) {
        const std::filesystem::path path = drive / name;
        EXPECT_EQ(::open(path.c_str(), O_CREAT | O_WRONLY, 0600), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        // The source exists, so the error can only come from the new name.
        EXPECT_EQ(::rename((drive / longest).c_str(), path.c_str()), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
    }
    // Searches for the run of 256 letters, which only the first of the two refused names contains.
    for (const std::string& call : memory.calls()) {
        EXPECT_EQ(call.find(std::string(256, 'n')), std::string::npos) << call;
    }
    // Nothing else was created, and the rename left its source in place.
    EXPECT_THAT(list(drive), ElementsAre(".", "..", longest, accented));
}

TEST_F(FileSystemTest, ListsFoldersWithDotEntries) {
    ASSERT_EQ(::mkdir((drive / "docs").c_str(), 0700), 0);
    EXPECT_EQ(::mkdir((drive / "docs").c_str(), 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // Each file's name doubles as its content; one is not ASCII, to check the conversion in
    // listings.
    for (const char* name : {"one", "two", "tr\xC3\xA8"}) write_file(drive / "docs" / name, name);
    EXPECT_THAT(list(drive / "docs"), ElementsAre(".", "..", "one", "tr\xC3\xA8", "two"));
    EXPECT_THAT(list(drive), ElementsAre(".", "..", "docs"));
}

TEST_F(FileSystemTest, ListsLongFoldersAcrossSeveralReads) {
    // More entries than one 64 KiB read of the listing holds.
    for (int i = 0; i < 700; ++i) {
        // The three last characters come from i % 10, i / 10 % 26 and i / 260, which together make
        // each name unique: 699 ends in 9rC. A packed entry takes 104 + 86 bytes, padded to 192,
        // so 700 need 134400 bytes.
        memory.add_file(u"\\" + std::u16string(40, u'n') + std::u16string(1, u'0' + i % 10) +
                            std::u16string(1, u'a' + i / 10 % 26) +
                            std::u16string(1, u'A' + i / 260),
                        "");
    }
    // The 700 files and two dot entries; an entry lost or repeated where one read ends and the
    // next begins would change the count.
    EXPECT_EQ(list(drive).size(), 702u);
}

TEST_F(FileSystemTest, TruncatesWithoutAHandle) {
    write_file(drive / "t.txt", "abcdef");
    memory.forget_calls();
    // The program holds no descriptor here, so the host has to open the file, set its size and
    // close it within this one call.
    ASSERT_EQ(::truncate((drive / "t.txt").c_str(), 3), 0);
    EXPECT_EQ(memory.content(u"\\t.txt"), "abc");
    EXPECT_THAT(memory.calls(),
                IsSupersetOf({"set_file_size \\t.txt 3", "cleanup \\t.txt flags=0"}));
    // Checked without waiting: the Close must have come before truncate returned.
    EXPECT_EQ(memory.calls().back(), "close \\t.txt");
}

TEST_F(FileSystemTest, RemovesOnlyEmptyFolders) {
    ASSERT_EQ(::mkdir((drive / "full").c_str(), 0700), 0);
    write_file(drive / "full" / "inside", "x");
    // The refusal must also leave the contents untouched, as the check on the inner file shows.
    EXPECT_EQ(::rmdir((drive / "full").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(memory.exists(u"\\full\\inside"));

    ASSERT_EQ(::unlink((drive / "full" / "inside").c_str()), 0);
    ASSERT_EQ(::rmdir((drive / "full").c_str()), 0);
    EXPECT_FALSE(memory.exists(u"\\full"));
}

TEST_F(FileSystemTest, SetsTimesAndModes) {
    write_file(drive / "m.txt", "x");
    // Access time first, then modification time; only the second is checked.
    const timespec times[2] = {{1000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (drive / "m.txt").c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat((drive / "m.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    // A mode change reaches SetSecurity, which answers for it.
    EXPECT_EQ(::chmod((drive / "m.txt").c_str(), 0644), 0);
    EXPECT_THAT(memory.calls(), Contains("set_security \\m.txt 4"));
}

TEST_F(FileSystemTest, AReadOnlyVolumeRefusesChanges) {
    memory.add_file(u"\\kept.txt", "old");
    // A second file system serves the same memory under another letter, next to the fixture's X:.
    // Being local, it is unmounted before TearDown deletes the root.
    VolumeParams params = test_volume();
    params.read_only_volume = true;
    auto view = FileSystem::create(params, memory, {root, kOpenHandleWait});
    ASSERT_TRUE(view);
    ASSERT_EQ((*view)->set_mount_point(u"R:"), NtStatus::Success);
    ASSERT_EQ((*view)->start_dispatcher(), NtStatus::Success);
    const auto folder = root / "R";

    EXPECT_EQ(read_file(folder / "kept.txt"), "old");
    struct stat st;
    ASSERT_EQ(::stat((folder / "kept.txt").c_str(), &st), 0);
    // The owner's write bit is gone, compared with 0600 on a writable volume.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    // Opening for writing already fails, before any byte is written.
    EXPECT_EQ(::open((folder / "kept.txt").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(::unlink((folder / "kept.txt").c_str()), -1);
    EXPECT_EQ(errno, EROFS);
}

TEST_F(FileSystemTest, ASecondMountOnTheSameLetterIsRefused) {
    // Both spellings mean the same drive, so the lower-case letter must not slip past the check.
    for (const std::u16string_view letter : {u"X:", u"x:"}) {
        auto second = FileSystem::create(test_volume(), memory, {root, kOpenHandleWait});
        ASSERT_TRUE(second);
        EXPECT_EQ((*second)->set_mount_point(letter), NtStatus::ObjectNameCollision);
    }
    // The refused file systems are destroyed by now, and that must not have disturbed the mounted
    // one.
    write_file(drive / "still.txt", "served");  // the first drive is untouched
    EXPECT_EQ(read_file(drive / "still.txt"), "served");
}

TEST_F(FileSystemTest, UnmountWithAFileStillOpenEndsWithinItsBound) {
    const int fd = ::open((drive / "o.txt").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "kept", 4), 4);

    const auto started = std::chrono::steady_clock::now();
    // The descriptor is deliberately still open, so the host cannot wait for its release and has
    // to cut the connection.
    file_system->stop_dispatcher();
    const auto took = std::chrono::steady_clock::now() - started;
    // The bound plus room for a loaded machine; a hang would take forever.
    EXPECT_LT(took, kOpenHandleWait + 10s);

    // The open was cut off: the file system got its Close, and no Cleanup, since no program
    // closed it.
    char back[4];
    // The descriptor still exists, but its connection has ended, so reading fails.
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), -1);
    EXPECT_THAT(memory.calls(), Contains("close \\o.txt"));
    EXPECT_THAT(memory.calls(), Not(Contains("cleanup \\o.txt flags=0")));
    EXPECT_EQ(memory.content(u"\\o.txt"), "kept");
    // The letter's folder is gone after the unmount, not merely empty.
    EXPECT_FALSE(std::filesystem::exists(drive));
    ::close(fd);
}

// Mounts the letter in a child process and kills the child outright, which leaves its drive
// dead behind it. False when the child could not mount.
bool leave_dead_drive(const std::filesystem::path& root, std::u16string_view letter) {
    // Carries the child's one-byte answer, so the parent kills it only after the mount is up or
    // has failed.
    int ready[2];
    if (::pipe(ready) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // The child does the mounting itself, because fork copies only the calling thread and a
    // dispatcher started earlier would not run in it.
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }
    if (child == 0) {
        MemoryFileSystem memory;
        auto created = FileSystem::create(test_volume(), memory, {root, kOpenHandleWait});
        const bool up = created && (*created)->set_mount_point(letter) == NtStatus::Success &&
                        (*created)->start_dispatcher() == NtStatus::Success;
        const char answer = up ? '1' : '0';
        (void)::write(ready[1], &answer, 1);
        // The child must never return into the test code; it holds the mount until it is killed.
        // Because SIGKILL runs no destructors, nothing unmounts the drive.
        for (;;) ::pause();
    }
    ::close(ready[1]);  // a child that ends without answering ends the read
    char answer = '0';
    // The read gives 0 bytes if the child died before answering, and that counts as not mounted.
    const bool answered = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its process is gone when the caller looks at the drive.
    return answered && answer == '1';
}

TEST(FileSystemMount, ClearsAwayTheDeadDriveOfAKilledProcess) {
    if (!fuse_device_opens()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    const auto root = fresh_folder();
    ASSERT_FALSE(root.empty());
    if (!leave_dead_drive(root, u"Q:")) GTEST_SKIP() << "mounting is not permitted here";
    struct stat st;
    ASSERT_EQ(::stat((root / "Q").c_str(), &st), -1);
    // This error tells a dead mount from a missing folder, which would give ENOENT.
    ASSERT_EQ(errno, ENOTCONN);  // the killed process left its drive behind

    MemoryFileSystem memory;
    {
        auto created = FileSystem::create(test_volume(), memory, {root, kOpenHandleWait});
        ASSERT_TRUE(created);
        // Succeeds without any cleaning up by the test, so the host must have removed the dead
        // mount itself.
        EXPECT_EQ((*created)->set_mount_point(u"Q:"), NtStatus::Success);
        ASSERT_EQ((*created)->start_dispatcher(), NtStatus::Success);
        write_file(root / "Q" / "again.txt", "new drive");
        EXPECT_EQ(memory.content(u"\\again.txt"), "new drive");
    }
    // Runs after the inner block has unmounted the new drive; the root could not be removed with a
    // mount in it.
    std::filesystem::remove_all(root);
}

TEST(FileSystemMount, TheProbeTakesADeadDriveALiveOneAndFreesTheFolderAfter) {
    if (!fuse_device_opens()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    const auto root = fresh_folder();
    ASSERT_FALSE(root.empty());
    if (!leave_dead_drive(root, u"Q:")) GTEST_SKIP() << "mounting is not permitted here";
    struct stat st;
    ASSERT_EQ(::stat((root / "Q").c_str(), &st), -1);
    ASSERT_EQ(errno, ENOTCONN);
    // The dead drive counts as taken although set_mount_point may replace it; another letter under
    // the same root stays free.
    EXPECT_TRUE(drive_taken(root, u"Q:"));
    EXPECT_FALSE(drive_taken(root, u"P:"));

    MemoryFileSystem memory;
    {
        auto created = FileSystem::create(test_volume(), memory, {root, kOpenHandleWait});
        ASSERT_TRUE(created);
        ASSERT_EQ((*created)->set_mount_point(u"Q:"), NtStatus::Success);
        ASSERT_EQ((*created)->start_dispatcher(), NtStatus::Success);
        // The live drive is probed from the very process that serves it, in both spellings.
        EXPECT_TRUE(drive_taken(root, u"Q:"));
        EXPECT_TRUE(drive_taken(root, u"q:"));
    }
    // Leaving the block unmounted the drive, so the letter is free again.
    EXPECT_FALSE(drive_taken(root, u"Q:"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmora::winfsp::file_system_test
