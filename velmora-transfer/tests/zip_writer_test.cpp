/*
 * Drives ZipWriter through begin_entry, write, end_entry and finish, then has the files read back
 * by other code, in one test by libzip directly. The fixture's tests write real files in a folder
 * of their own and close the descriptor before reading. The ZipEntryRulesTest tests need no file:
 * they look at refusals and at the DOS form of a time. Refusal texts are compared word for word,
 * so new wording in the writer has to be matched here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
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
    fs::path write_archive(const ArchiveEntries& entries,
                           ZipCompression files = ZipCompression::Stored) {
        const fs::path path = root_ / "archivio.zip";
        // The path is the same at each call and O_TRUNC empties it, so an archive has to be
        // checked before the next one is written.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        ZipWriter writer(fd, dos_time_of(1'750'000'000), files);
        for (const auto& [name, bytes] : entries) {
            EXPECT_TRUE(writer.begin_entry(name, bytes.size()));
            EXPECT_TRUE(writer.write(bytes));
            EXPECT_TRUE(writer.end_entry());
        }
        EXPECT_TRUE(writer.finish());
        ::close(fd);
        return path;
    }

    // Named after the running test, so tests of different names can run at once in separate
    // processes without sharing a folder.
    fs::path root_ = fs::temp_directory_path() /
                     ("velmora-zip-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// These four bytes are the signature of the zip64 end record. The whole file is searched, entry
// contents included, so contents used with this check must not hold them.
bool holds_zip64_end_record(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    return bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos;
}

TEST_F(ZipWriterTest, ArchivesPassEveryReader) {
    const std::vector<std::uint8_t> large(20'000, 0x5c);  // more than the buffer holds
    std::vector<std::uint8_t> noise(300'000);             // deflates to more than it holds
    std::mt19937 random(7);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    const std::vector<std::pair<std::string, ArchiveEntries>> cases = {
        {"empty", {}},
        {"plain",
         {{"Documenti/", {}},
          {"Documenti/a.txt", bytes_of("ciao")},
          {"Documenti/b.bin", large},
          {"rumore", noise},
          {"z", {}}}},
        {"non-ASCII", {{"Caffè/perché.txt", bytes_of("sì")}, {"日本/名前.txt", bytes_of("x")}}},
    };
    for (const ZipCompression files : {ZipCompression::Stored, ZipCompression::Deflate}) {
        for (const auto& [label, entries] : cases) {
            SCOPED_TRACE(label + (files == ZipCompression::Deflate ? " deflated" : " stored"));
            const fs::path path = write_archive(entries, files);
            testing::expect_valid_archive(path, entries, true, files == ZipCompression::Deflate);
            EXPECT_FALSE(holds_zip64_end_record(path));
        }
    }
    // 20,000 equal bytes must come to less than 2,000, headers included; stored as they are, they
    // would fail this.
    const fs::path deflated = write_archive({{"b.bin", large}}, ZipCompression::Deflate);
    EXPECT_LT(fs::file_size(deflated), large.size() / 10) << "the bytes were deflated";
}

// The plain end record counts entries in 16 bits, up to 65,535, which 70,000 exceeds. The entries
// are empty, so the file stays small and the count alone calls for zip64.
TEST_F(ZipWriterTest, ManyEntriesTakeTheZip64EndRecords) {
    ArchiveEntries entries;
    for (int i = 0; i < 70'000; ++i) {
        char name[16];
        // Leading zeros make byte order equal number order: f000009 comes before f000010.
        std::snprintf(name, sizeof name, "f%06d", i);
        entries.emplace_back(name, std::vector<std::uint8_t>{});
    }
    const fs::path path = write_archive(entries);
    testing::expect_valid_archive(path, entries, false);
    EXPECT_TRUE(holds_zip64_end_record(path));
}

TEST_F(ZipWriterTest, AbandonedEntryIsCutOut) {
    for (const ZipCompression files : {ZipCompression::Stored, ZipCompression::Deflate}) {
        const fs::path path = root_ / "archivio.zip";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ZipWriter writer(fd, {}, files);
        ASSERT_TRUE(writer.begin_entry("a", 1));
        ASSERT_TRUE(writer.write(bytes_of("a")));
        ASSERT_TRUE(writer.end_entry());
        // Abandoned with 9,000 of the declared 10,000 bytes written. The finished entry before it
        // must survive.
        ASSERT_TRUE(writer.begin_entry("b", 10'000));
        ASSERT_TRUE(writer.write(std::vector<std::uint8_t>(9'000, 1)));
        ASSERT_TRUE(writer.abandon_entry());
        EXPECT_FALSE(writer.end_entry());  // nothing is open any more
        ASSERT_TRUE(writer.finish());
        ::close(fd);
        testing::expect_valid_archive(path, {{"a", bytes_of("a")}}, true,
                                      files == ZipCompression::Deflate);
    }
}

// A name of ASCII letters and other UTF-8 characters, mostly short, at times about the
// 65,535-byte limit or past it, at times with a stray byte, a NUL or a control character in it.
std::string random_name(std::mt19937& random) {
    static const std::vector<std::string> characters = {
        "a", "Z", "7", "/", " ", ".", "\x7F", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
    // Gives 0 to bound - 1. A bound of zero would wrap to the largest size_t; a name has at least
    // one byte by the time its size is passed.
    const auto below = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    std::string name;
    if (below(10) < 8) {
        for (std::size_t n = 1 + below(60); n > 0; --n)
            name += characters[below(characters.size())];
    } else {
        // 65,530 to 65,539 lies across the limit: six of the ten lengths fit.
        const std::size_t length = below(2) == 0 ? 65'530 + below(10) : 70'000;
        while (name.size() < length) name += characters[below(characters.size())];
        // A four-byte character added at 65,528 and cut at 65,530 keeps two bytes, which is not
        // valid UTF-8.
        name.resize(length);  // may cut a character short
    }
    // Three names in eight get one byte overwritten. That does not make a refusal certain: a byte
    // from 0x80 up may replace the tail of a character and leave valid UTF-8.
    switch (below(8)) {
        case 0:
            name[below(name.size())] = static_cast<char>(0x80 + below(0x80));
            break;
        case 1:
            name[below(name.size())] = '\0';
            break;
        case 2:
            name[below(name.size())] = static_cast<char>(1 + below(0x1F));
            break;
        default:
            break;
    }
    return name;
}

// Which names will be refused is not worked out beforehand. The writer's answer is taken and both
// outcomes are checked: a refusal must carry a known text, an accepted name must come back
// unchanged with its bytes.
TEST_F(ZipWriterTest, RandomNamesComeBackOrAreRefusedAndTheArchiveStillOpens) {
    const std::set<std::string> refusals = {"nome della voce non in UTF-8 valido",
                                            "nome della voce con un carattere di controllo",
                                            "nome della voce più lungo di 65535 byte"};
    for (const std::uint32_t seed : {1U, 2U, 3U}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::set<std::string> names;  // written in byte order, each once
        while (names.size() < 150) names.insert(random_name(random));

        const fs::path path = root_ / "casuale.zip";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ZipWriter writer(fd, dos_time_of(1'750'000'000));
        ArchiveEntries taken;
        std::size_t refused = 0;
        for (const std::string& name : names) {
            std::vector<std::uint8_t> bytes(
                std::uniform_int_distribution<std::size_t>(0, 3000)(random));
            for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
            auto begun = writer.begin_entry(name, bytes.size());
            // The same writer goes on after a refusal, so anything a refused name left behind
            // would show when the archive is read.
            if (!begun) {
                EXPECT_TRUE(refusals.contains(begun.error())) << begun.error();
                ++refused;
                continue;
            }
            ASSERT_TRUE(writer.write(bytes));
            ASSERT_TRUE(writer.end_entry());
            taken.emplace_back(name, std::move(bytes));
        }
        ASSERT_TRUE(writer.finish());
        ::close(fd);

        // Keeps the test from passing on nothing: each seed must give a refusal and more than 50
        // accepted names out of 150.
        EXPECT_GT(refused, 0U);
        EXPECT_GT(taken.size(), 50U);
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr) << "libzip error " << error;
        ASSERT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(taken.size()));
        for (zip_uint64_t i = 0; i < taken.size(); ++i) {
            zip_stat_t stat;
            // ZIP_FL_ENC_RAW returns the name's bytes without conversion, so names are compared as
            // stored. Index i relies on the archive listing entries in writing order.
            ASSERT_EQ(zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat), 0);
            EXPECT_EQ(std::string(stat.name), taken[i].first);
            EXPECT_EQ(testing::entry_bytes(archive, i, stat.size), taken[i].second);
        }
        zip_close(archive);
    }
}

TEST(ZipEntryRulesTest, NameRefusedBeforeAnythingIsWritten) {
    // The explicit length keeps the NUL inside "a\0b", where a plain literal would end. 65,536 is
    // one byte too many; 65,535 is accepted below.
    const std::pair<std::string, std::string> cases[] = {
        {"caff\xE8.txt", "nome della voce non in UTF-8 valido"},
        {"\xC3\xA9\xC3", "nome della voce non in UTF-8 valido"},
        {std::string("a\0b", 3), "nome della voce con un carattere di controllo"},
        {"caff\xC3\xA8\x01.txt", "nome della voce con un carattere di controllo"},
        {"riga\n", "nome della voce con un carattere di controllo"},
        {std::string(70'000, 'n'), "nome della voce più lungo di 65535 byte"},
        {std::string(65'536, 'n'), "nome della voce più lungo di 65535 byte"},
    };
    for (const auto& [name, text] : cases) {
        ZipWriter writer(-1, {});  // never touches the descriptor for a refused entry
        EXPECT_EQ(writer.begin_entry(name, 1).error(), text) << name.size();
        EXPECT_EQ(zip_entry_name_allowed(name).error(), text);
    }
    EXPECT_TRUE(zip_entry_name_allowed(std::string(65'535, 'n')));
    EXPECT_TRUE(zip_entry_name_allowed("日本/名前.txt"));
}

TEST(ZipEntryRulesTest, OversizedEntryIsRefusedBeforeAnythingIsWritten) {
    // The largest size that fits in 32 bits is accepted and the next one is refused.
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
    // 1,750,000,000 is 15 June 2025, 15:06:40 UTC. The time is 30720 + 192 + 20 = 30932, with
    // seconds halved, and the date 23040 + 192 + 15 = 23247, with years counted from 1980.
    const Case cases[] = {
        {1'750'000'000, (15 << 11) | (6 << 5) | (40 / 2), ((2025 - 1980) << 9) | (6 << 5) | 15},
        {0, 0, (1 << 5) | 1},              // 1970 cannot be represented
        {4'354'819'200, 0, (1 << 5) | 1},  // 2108
    };
    for (const Case& c : cases) {
        // Seven bits of year reach from 1980 to 2107. Times outside, such as the first second of
        // 2108, are expected as midnight on 1 January 1980: time 0, date 33.
        const DosTime dos = dos_time_of(c.utc);
        EXPECT_EQ(dos.time, c.time) << c.utc;
        EXPECT_EQ(dos.date, c.date) << c.utc;
    }
}

}  // namespace
}  // namespace velmora::transfer::zip_writer_test
