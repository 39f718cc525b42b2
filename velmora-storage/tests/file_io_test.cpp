#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

}  // namespace
}  // namespace velmora::storage::file_io_test
