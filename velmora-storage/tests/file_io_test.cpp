#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::storage::file_io_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Whatever stands at the name a file is written under is replaced, never written through: the
// file outside, which a link or a second name points at, keeps its bytes or stays absent.
TEST(FileIoTest, WritesReplaceWhatStandsAtTheNameWithoutFollowingIt) {
    const Bytes outside_bytes{'f', 'u', 'o', 'r', 'i'};
    const Bytes written{'n', 'u', 'o', 'v', 'o'};
    const struct {
        const char* what;
        std::function<void(const fs::path& name, const fs::path& outside)> plant;
        bool outside_exists;
    } cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, false},
        {"an old file",
         [](const fs::path& name, const fs::path&) { ASSERT_FALSE(write_file(name, Bytes(9, 1))); },
         false},
        {"a link to a file",
         [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); },
         true},
        {"a link to nothing",
         [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); },
         false},
        {"a second name of a file",
         [](const fs::path& name, const fs::path& outside) { fs::create_hard_link(outside, name); },
         true},
    };
    for (const auto& c : cases) {
        for (const bool through_rename : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (through_rename ? ", replace_file" : ", write_file"));
            const testing::TempFolder folder;
            const fs::path outside = folder.path() / "fuori";
            const fs::path target = folder.path() / "file";
            const fs::path temporary = folder.path() / "file.tmp";
            if (c.outside_exists) {
                ASSERT_FALSE(write_file(outside, outside_bytes));
            }
            c.plant(through_rename ? temporary : target, outside);

            const std::error_code error = through_rename
                                              ? replace_file(target, temporary, written, Flush::Yes)
                                              : write_file(target, written, Flush::Yes);

            ASSERT_FALSE(error) << error.message();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(read_file(target).value_or(Bytes{}), written);
            EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
            EXPECT_EQ(fs::exists(outside), c.outside_exists);
            if (c.outside_exists) {
                EXPECT_EQ(read_file(outside).value_or(Bytes{}), outside_bytes);
            }
        }
    }
}

TEST(FileIoTest, AFolderOrAFifoAtTheNameIsLeftAndTheWriteFails) {
    const testing::TempFolder folder;
    const fs::path cartella = folder.path() / "cartella";
    const fs::path fifo = folder.path() / "fifo";
    fs::create_directories(cartella / "dentro");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(write_file(cartella, Bytes{1}));
    EXPECT_TRUE(write_file(fifo, Bytes{1}));
    EXPECT_TRUE(fs::is_directory(cartella / "dentro"));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

std::error_code flush_failure(int) {
    return {EIO, std::system_category()};
}

// The names a folder holds, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// A durable write leaves its target and nothing else beside it; a failed flush is its error,
// the file's before the rename (the old content stays), the folder's after it (the new stands).
// Both durable writes: through a temporary name, and straight at a new name (which replaces what
// stands there as the first does).
using DurableWrite = std::error_code (*)(const fs::path&, std::span<const std::uint8_t>,
                                         DurableFlushes);
const struct {
    const char* what;
    DurableWrite write;
} kDurableWrites[] = {{"through a temporary name", &write_file_durably},
                      {"at a new name", &write_new_file_durably}};

TEST(FileIoTest, ADurableWriteLeavesOnlyItsTargetAndAFailedFlushIsItsError) {
    const Bytes old_bytes{'v', 'e', 'c', 'c', 'h', 'i', 'o'};
    const Bytes written{'n', 'u', 'o', 'v', 'o'};
    const DurableFlushes system = system_flushes();
    const struct {
        const char* what;
        bool old_file;
        DurableFlushes flushes;
        bool fails;
        bool new_content;
    } cases[] = {
        {"a new file", false, system, false, true},
        {"an old file replaced", true, system, false, true},
        {"the file's flush fails", true, {&flush_failure, system.folder}, true, false},
        {"the file's flush fails, nothing there",
         false,
         {&flush_failure, system.folder},
         true,
         false},
        {"the folder's flush fails", true, {system.file, &flush_failure}, true, true},
    };
    for (const auto& durable : kDurableWrites) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << durable.what << ", " << c.what);
            const testing::TempFolder folder;
            const fs::path target = folder.path() / "catalog";
            if (c.old_file) {
                ASSERT_FALSE(write_file(target, old_bytes));
            }

            const std::error_code error = durable.write(target, written, c.flushes);

            EXPECT_EQ(error == std::errc::io_error, c.fails) << error.message();
            EXPECT_EQ(names_in(folder.path()),
                      (c.new_content || c.old_file ? std::vector<std::string>{"catalog"}
                                                   : std::vector<std::string>{}));
            if (c.new_content || c.old_file) {
                EXPECT_EQ(read_file(target).value_or(Bytes{}), c.new_content ? written : old_bytes);
            }
        }
    }
}

// The folder flushed after the rename is the target's own.
TEST(FileIoTest, ADurableWriteFlushesTheTargetsFolder) {
    static struct stat flushed {};
    const auto record_folder = [](int fd) {
        return ::fstat(fd, &flushed) == 0 ? std::error_code{}
                                          : std::error_code{errno, std::system_category()};
    };
    for (const auto& durable : kDurableWrites) {
        SCOPED_TRACE(durable.what);
        flushed = {};
        const testing::TempFolder folder;
        ASSERT_FALSE(durable.write(folder.path() / "state", Bytes{1},
                                   {system_flushes().file, record_folder}));
        struct stat expected {};
        ASSERT_EQ(::stat(folder.path().c_str(), &expected), 0);
        EXPECT_TRUE(S_ISDIR(flushed.st_mode));
        EXPECT_EQ(flushed.st_ino, expected.st_ino);
        EXPECT_EQ(flushed.st_dev, expected.st_dev);
    }
}

// What a crash left under a temporary name is not the target and does not stop the next write.
TEST(FileIoTest, ATemporaryFileACrashLeftIsNeitherReadNorInTheWay) {
    const testing::TempFolder folder;
    const fs::path target = folder.path() / "state";
    const Bytes written{1, 2, 3};
    const fs::path leftover = folder.path() / ".state.tmp1-0";
    ASSERT_FALSE(write_file(leftover, Bytes{9, 9}));

    ASSERT_FALSE(write_file_durably(target, written));
    EXPECT_EQ(read_file(target).value_or(Bytes{}), written);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{".state.tmp1-0", "state"}));
}

TEST(FileIoTest, FoldersMadeDurablyAreAllThereAndAFailedFlushIsTheError) {
    const testing::TempFolder folder;
    const fs::path deep = folder.path() / "disks" / "d1" / "jrnl";
    ASSERT_FALSE(create_folders_durably(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_FALSE(create_folders_durably(deep)) << "an existing folder is success";
    EXPECT_EQ(create_folders_durably(folder.path() / "altro", 0777,
                                     {system_flushes().file, &flush_failure}),
              std::errc::io_error);
}

}  // namespace
}  // namespace velmora::storage::file_io_test
