#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <velmora/transfer/zip_writer.hpp>

#include "archive_checks.hpp"

namespace velmora::transfer::zip_writer_test {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntries;

class ZipWriterTest : public ::testing::Test {
  protected:
    ZipWriterTest() { fs::create_directories(root_); }
    ~ZipWriterTest() override { fs::remove_all(root_); }

    // Writes the entries through one writer and finishes the archive.
    fs::path write_archive(const ArchiveEntries& entries) {
        const fs::path path = root_ / "archivio.zip";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        ZipWriter writer(fd, dos_time_of(1'750'000'000));
        for (const auto& [name, bytes] : entries) {
            EXPECT_TRUE(writer.begin_entry(name, bytes.size()));
            EXPECT_TRUE(writer.write(bytes));
            EXPECT_TRUE(writer.end_entry());
        }
        EXPECT_TRUE(writer.finish());
        ::close(fd);
        return path;
    }

    fs::path root_ = fs::temp_directory_path() /
                     ("velmora-zip-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

bool holds_zip64_end_record(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    return bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos;
}

TEST_F(ZipWriterTest, ArchivesPassEveryReader) {
    const std::vector<std::uint8_t> large(20'000, 0x5c);  // more than the buffer holds
    const std::vector<std::pair<std::string, ArchiveEntries>> cases = {
        {"empty", {}},
        {"plain", {{"Documenti/a.txt", bytes_of("ciao")}, {"Documenti/b.bin", large}, {"z", {}}}},
        {"non-ASCII", {{"Caffè/perché.txt", bytes_of("sì")}, {"日本/名前.txt", bytes_of("x")}}},
    };
    for (const auto& [label, entries] : cases) {
        SCOPED_TRACE(label);
        const fs::path path = write_archive(entries);
        testing::expect_valid_archive(path, entries);
        EXPECT_FALSE(holds_zip64_end_record(path));
    }
}

TEST_F(ZipWriterTest, ManyEntriesTakeTheZip64EndRecords) {
    ArchiveEntries entries;
    for (int i = 0; i < 70'000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%06d", i);
        entries.emplace_back(name, std::vector<std::uint8_t>{});
    }
    const fs::path path = write_archive(entries);
    testing::expect_valid_archive(path, entries, false);
    EXPECT_TRUE(holds_zip64_end_record(path));
}

TEST_F(ZipWriterTest, AbandonedEntryIsCutOut) {
    const fs::path path = root_ / "archivio.zip";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ZipWriter writer(fd, {});
    ASSERT_TRUE(writer.begin_entry("a", 1));
    ASSERT_TRUE(writer.write(bytes_of("a")));
    ASSERT_TRUE(writer.end_entry());
    ASSERT_TRUE(writer.begin_entry("b", 10'000));
    ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(9'000, 1)));
    ASSERT_TRUE(writer.abandon_entry());
    EXPECT_FALSE(writer.end_entry());  // nothing is open any more
    ASSERT_TRUE(writer.finish());
    ::close(fd);
    testing::expect_valid_archive(path, {{"a", bytes_of("a")}});
}

TEST(ZipEntryRulesTest, OversizedEntryIsRefusedBeforeAnythingIsWritten) {
    EXPECT_TRUE(zip_entry_size_allowed(0xFFFFFFFFULL));
    EXPECT_EQ(zip_entry_size_allowed(0x100000000ULL).error(), "Large file option has not been set");
    ZipWriter writer(-1, {});  // never touches the descriptor for a refused entry
    EXPECT_EQ(writer.begin_entry("big", 5ULL << 30).error(), "Large file option has not been set");
}

TEST(ZipEntryRulesTest, DosTimeComesFromUtc) {
    struct Case {
        std::time_t utc;
        std::uint16_t time;
        std::uint16_t date;
    };
    const Case cases[] = {
        {1'750'000'000, (15 << 11) | (6 << 5) | (40 / 2), ((2025 - 1980) << 9) | (6 << 5) | 15},
        {0, 0, (1 << 5) | 1},              // 1970 cannot be represented
        {4'354'819'200, 0, (1 << 5) | 1},  // 2108
    };
    for (const Case& c : cases) {
        const DosTime dos = dos_time_of(c.utc);
        EXPECT_EQ(dos.time, c.time) << c.utc;
        EXPECT_EQ(dos.date, c.date) << c.utc;
    }
}

}  // namespace
}  // namespace velmora::transfer::zip_writer_test
