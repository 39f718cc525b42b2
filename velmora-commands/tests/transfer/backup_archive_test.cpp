// The backup archive: what it holds as libzip and unzip read it, the restore of its tree, and
// the restore's refusals of archives it must not trust.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <velmora/commands/transfer/backup_archive.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "folder_tree.hpp"
#include "raw_zip.hpp"

namespace velmora::commands::backup_archive_test {
namespace {

namespace fs = std::filesystem;
using testing::RawZipEntry;
using testing::write_raw_zip;

using testing::tree_of;
using testing::write_file;

// "ok", or the failure's text.
std::string outcome(const std::expected<void, std::string>& result) {
    return result ? "ok" : result.error();
}

// One entry as libzip reports it: the name with its trailing slash if it is a folder, the
// compression method, the Unix mode and the modification time.
struct ListedEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t mode = 0;
    std::time_t time = 0;

    bool operator==(const ListedEntry&) const = default;
};

// Lists the entries in the archive's index order, which the callers compare with the order unzip
// shows. ZIP_CHECKCONS makes libzip refuse an archive whose headers disagree with each other. The
// checks are EXPECT because an ASSERT cannot return from a function that has a result, so an
// archive that does not open gives an empty list.
std::vector<ListedEntry> libzip_entries(const fs::path& archive_path) {
    int code = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_NE(archive, nullptr) << code;
    std::vector<ListedEntry> entries;
    if (archive == nullptr) return entries;
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
        zip_stat_t stat;
        EXPECT_EQ(zip_stat_index(archive, index, 0, &stat), 0);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        EXPECT_EQ(zip_file_get_external_attributes(archive, index, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // With Unix as the host system, the upper 16 bits of the external attributes hold the file
        // mode, so 0100644 is stored as 0100644 << 16 and the shift brings it back.
        entries.push_back({stat.name, stat.comp_method, attributes >> 16, stat.mtime});
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return entries;
}

// Returns what the command prints on standard output, or an empty text if it cannot be started.
// fgets hands over at most 4095 characters at a time, and appending the pieces joins longer lines
// again. Standard error is not captured unless the command itself redirects it.
std::string run_text(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    return out;
}

// Gives each test a small data folder with files at the top and two levels down. "jrnl" and
// "vuota" are empty, so they survive a backup only if folders have entries of their own. The
// archive and the restore target lie beside the data folder, so neither becomes part of the tree
// being packed.
class BackupArchiveTest : public ::testing::Test {
  protected:
    BackupArchiveTest() {
        write_file(data() / "account", "conto");
        write_file(data() / "catalog", std::string(100000, 'c'));
        write_file(data() / "disks" / "ab12" / "state", "stato");
        fs::create_directories(data() / "disks" / "ab12" / "jrnl");
        fs::create_directories(data() / "vuota");
    }

    [[nodiscard]] fs::path data() const { return folder.path() / "dati"; }
    [[nodiscard]] fs::path archive() const { return folder.path() / "backup.zip"; }
    [[nodiscard]] fs::path restored() const { return folder.path() / "ripristino"; }

    storage::testing::TempFolder folder;
};

TEST_F(BackupArchiveTest, LibzipAndUnzipAgreeOnWhatTheArchiveHolds) {
    ASSERT_EQ(outcome(write_backup_zip(data(), archive())), "ok");
    const auto entries = libzip_entries(archive());
    ASSERT_FALSE(entries.empty());

    std::set<std::time_t> times;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const ListedEntry& entry = entries[at];
        times.insert(entry.time);
        const bool folder_entry = entry.name.ends_with('/');
        // Method 0 is stored and 8 is deflated. Folders have no data to compress, while each file
        // is deflated however short it is.
        EXPECT_EQ(entry.method, folder_entry ? 0 : 8) << entry.name;
        EXPECT_EQ(entry.mode, folder_entry ? 040755u : 0100644u) << entry.name;
        // A folder's entry comes right before its contents.
        if (!folder_entry && entry.name.contains('/')) {
            // For "disks/ab12/state" the parent is "disks/ab12/": the slash is kept, since that is
            // how a folder's entry is named.
            const std::string parent = entry.name.substr(0, entry.name.rfind('/') + 1);
            const auto found = std::ranges::find(entries, parent, &ListedEntry::name);
            ASSERT_NE(found, entries.end()) << entry.name;
            EXPECT_LT(found - entries.begin(), static_cast<std::ptrdiff_t>(at));
        }
    }
    // The set folds equal times together, so a single member means that no entry took the time of
    // its own file.
    EXPECT_EQ(times.size(), 1u) << "one time for every entry";
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"account", "catalog", "disks/", "disks/ab12/",
                                            "disks/ab12/state", "disks/ab12/jrnl/", "vuota/"}));

    // zipinfo: permissions, method ("stor" or "defN") and name, in the same order.
    const std::string listing = run_text("zipinfo -l " + archive().string());
    std::vector<std::string> unzip_order;
    // Walks the listing line by line. On a last line without a newline, find gives npos, substr
    // then takes what is left, and start moves to the end to finish the loop.
    for (std::size_t start = 0; start < listing.size();) {
        const std::size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        // Entry lines begin with the permissions, "-" for a file and "d" for a folder. The header
        // and the totals begin otherwise and are passed over.
        if (!line.starts_with('-') && !line.starts_with('d')) continue;
        // The name is the last column, and cutting at the last blank works because no name in the
        // fixture contains one.
        const std::string name = line.substr(line.rfind(' ') + 1);
        unzip_order.push_back(name);
        const auto found = std::ranges::find(entries, name, &ListedEntry::name);
        ASSERT_NE(found, entries.end()) << line;
        EXPECT_TRUE(line.starts_with(found->method == 8 ? "-rw-r--r--" : "drwxr-xr-x")) << line;
        EXPECT_TRUE(line.contains(found->method == 8 ? " defN " : " stor ")) << line;
    }
    std::vector<std::string> libzip_order;
    for (const auto& entry : entries) libzip_order.push_back(entry.name);
    EXPECT_EQ(unzip_order, libzip_order);
    EXPECT_EQ(run_text("unzip -tq " + archive().string() + " 2>&1").contains("No errors"), true);
}

TEST_F(BackupArchiveTest, ExportThenImportGivesTheSameTree) {
    ASSERT_EQ(outcome(write_backup_zip(data(), archive())), "ok");
    ASSERT_EQ(outcome(extract_backup_zip(archive(), restored())), "ok");
    EXPECT_EQ(tree_of(restored()), tree_of(data()));
    // The entries say 0644 and 0755, yet the restore gives 0600 to files and 0700 to folders: the
    // owner alone can read restored data, whatever mode the archive records.
    EXPECT_EQ(fs::status(restored() / "account").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(restored() / "vuota").permissions(), fs::perms::owner_all);
}

TEST_F(BackupArchiveTest, AFileTooLargeForTheArchiveIsRefusedBeforeItIsAdded) {
    { std::ofstream grow(data() / "grande", std::ios::binary); }
    // One byte past 4 GiB, 4294967297 in all, which a 32-bit size field cannot hold. Resizing sets
    // the length without writing that much data.
    fs::resize_file(data() / "grande", (std::uint64_t{4} << 30) + 1);  // sparse
    EXPECT_EQ(outcome(write_backup_zip(data(), archive())),
              "i/o error: Large file option has not been set");
}

// Every name comes back as it was, or the export says it cannot be kept.
TEST_F(BackupArchiveTest, ANameTheRestoreWouldNotGiveBackAsItIsIsRefused) {
    const std::string backslash =
        "i/o error: nome della voce con \"\\\", che il ripristino leggerebbe come separatore di "
        "cartelle";
    const std::string drive =
        "i/o error: nome della voce che inizia come un'unità (\"C:\"), che il ripristino "
        "salterebbe";
    struct Case {
        fs::path made;
        bool folder;
        std::string outcome;
    };
    // A drive prefix matters only at the start of the whole name: "C:x" at the top is refused in
    // either letter case, while "disks/C:x" is kept. The byte 0xFF never occurs in valid UTF-8.
    const Case cases[] = {
        {"a\\b", false, backslash},
        {fs::path("disks") / "ab12" / "x\\", true, backslash},
        {"C:x", false, drive},
        {"c:", true, drive},
        {fs::path("disks") / "C:x", false, "ok"},
        {fs::path("disks") / "n\xFF", false, "i/o error: nome della voce non in UTF-8 valido"},
    };
    for (const Case& c : cases) {
        const fs::path made = data() / c.made;
        if (c.folder)
            fs::create_directories(made);
        else
            write_file(made, "x");
        // Each accepted name is restored into a folder of its own, so the trees compared hold
        // nothing from another case.
        const fs::path restore_to = restored() / c.made.filename();
        EXPECT_EQ(outcome(write_backup_zip(data(), archive())), c.outcome) << c.made;
        if (c.outcome == "ok") {
            ASSERT_EQ(outcome(extract_backup_zip(archive(), restore_to)), "ok");
            EXPECT_EQ(tree_of(restore_to), tree_of(data())) << c.made;
        }
        // The offending name has to go before the next case, or the export would still refuse it
        // and hide the outcome under test.
        fs::remove_all(made);
    }
}

TEST(BackupEntryNameTest, UnsafeNamesHaveNone) {
    // Backslashes count as separators and "." and ".." are resolved before the name is judged.
    // "a/../b" drops "a" and leaves "b", whereas "a/b/../../.." uses up both parts and climbs once
    // more, so it has no name. "./C:x" and "a/../c:x" are refused because the drive comes first
    // once they are resolved. A name that resolves to nothing, such as "./", has none either.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"a/b", "a/b"},
        {"a\\b", "a/b"},
        {"a/../b", "b"},
        {"./a//b/.", "a/b"},
        {"../x", std::nullopt},
        {"C:/x", std::nullopt},
        {"c:x", std::nullopt},
        {"./C:x", std::nullopt},
        {"a/../c:x", std::nullopt},
        {"a/C:x", "a/C:x"},
        {"/x", std::nullopt},
        {"\\\\srv\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"", std::nullopt},
        {"./", std::nullopt},
        {"a/b/../../..", std::nullopt}};
    for (const auto& [raw, expected] : cases) {
        const auto name = backup_entry_name(raw);
        EXPECT_EQ(name ? std::optional<std::string>(name->generic_string()) : std::nullopt,
                  expected)
            << raw;
    }
}

// libzip reads a NUL inside a stored name as a blank, so such a name never reaches the name
// check: it is restored under that harmless name, never cut short at the NUL.
TEST_F(BackupArchiveTest, UnsafeEntriesAndLinksAreSkippedAndTheRestRestored) {
    // Mode 0120777 marks a symbolic link and 010644 a named pipe, and neither is recreated. The
    // backslash in "c\d" is a separator, so that file lands inside the folder "c" made by the
    // entry before it.
    write_raw_zip(archive(), {{"../x", "fuori"},
                              {std::string("n\0ul", 4), "nul"},
                              {"C:/x", "disco"},
                              {"/x", "radice"},
                              {"\\\\srv\\x", "rete"},
                              {"a\\..\\..\\x", "risale"},
                              {"collegamento", "/etc/passwd", 0120777},
                              {"coda", "", 010644},
                              {"a/../b", "dentro"},
                              {"c/", "", 040755},
                              {"c\\d", "annidato"}});
    ASSERT_EQ(outcome(extract_backup_zip(archive(), restored())), "ok");
    EXPECT_EQ(tree_of(restored()),
              (std::map<std::string, std::string>{
                  {"b", "dentro"}, {"c", "/"}, {"c/d", "annidato"}, {"n ul", "nul"}}));
    // This is where "../x" and "a\..\..\x" would have landed, one level above the restore target.
    EXPECT_FALSE(fs::exists(folder.path() / "x"));
}

TEST_F(BackupArchiveTest, DamagedOrOversizedArchivesFail) {
    write_raw_zip(archive(), {{"uno", "primo"}, {"due", "secondo"}});
    std::string bytes;
    {
        std::ifstream in(archive(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Flips the case of one letter, "s" (0x73) to "S" (0x53). Lengths and headers still agree, so
    // only the entry's checksum can reveal the change.
    bytes[bytes.find("secondo")] ^= 0x20;
    std::ofstream(archive(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(outcome(extract_backup_zip(archive(), restored())), "Invalid checksum");

    // Declares 4 bytes for a content of 23. Only the failure is required, not its wording, and the
    // target is a fresh folder so that the first attempt has no part in it.
    write_raw_zip(archive(), {{"lungo", "più di quanto dichiara", 0100644, 0, 4}});
    const auto longer = extract_backup_zip(archive(), folder.path() / "altro");
    EXPECT_FALSE(longer.has_value());

    write_file(folder.path() / "non-zip", "nessun archivio");
    const auto not_zip = extract_backup_zip(folder.path() / "non-zip", folder.path() / "terzo");
    ASSERT_FALSE(not_zip.has_value());
    EXPECT_TRUE(not_zip.error().starts_with("invalid Zip archive: ")) << not_zip.error();
    EXPECT_EQ(outcome(extract_backup_zip(folder.path() / "manca.zip", folder.path() / "quarto")),
              "No such file or directory (os error 2)");
}

TEST_F(BackupArchiveTest, AnArchiveDeclaringMoreThanTheFreeSpaceWritesNothing) {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.path().c_str(), &space), 0);
    // The space open to an ordinary user, in bytes: free blocks times the fragment size they are
    // counted in.
    const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
    // A small entry comes first, so a restore that checked the space entry by entry would have
    // written it before failing.
    std::vector<RawZipEntry> entries{{"piccolo", "scritto?"}};
    // Adds entries until their declared sizes exceed the free space. With 10000000000 bytes free,
    // the loop runs for 0, 4294967294 and 8589934588, and three entries declare 12884901882 bytes
    // in an archive that is itself tiny.
    for (std::uint64_t declared = 0; declared <= free_bytes; declared += 0xFFFFFFFE) {
        // Deflated data that is never reached: the sizes are refused before any entry.
        entries.push_back({"enorme" + std::to_string(entries.size()), std::string("\x03\x00", 2),
                           0100644, 8, 0xFFFFFFFE});  // 0xFFFFFFFF would mean Zip64
    }
    write_raw_zip(archive(), entries);
    EXPECT_EQ(outcome(extract_backup_zip(archive(), restored())),
              "No space left on device (os error 28)");
    // Not even the target folder is made, so the sizes are added up before anything is created.
    EXPECT_FALSE(fs::exists(restored()));
}

}  // namespace
}  // namespace velmora::commands::backup_archive_test
