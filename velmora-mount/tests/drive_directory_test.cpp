// Listings: the entries of a folder in the packed form, read in several calls with markers
// over one listing taken at the first call; and single names looked up by GetDirInfoByName.

#include "drive_fixture.hpp"

namespace velmora::mount::drive_directory_test {
namespace {

using testing::DriveTest;
using winfsp::NtStatus;

// Keeps the order of the entries, so the comparisons below check the order of a listing as well as
// its names.
std::vector<std::u16string> names_of(const std::vector<winfsp::DirInfo>& entries) {
    std::vector<std::u16string> names;
    for (const auto& entry : entries) names.push_back(entry.file_name);
    return names;
}

TEST_F(DriveTest, AListingReadWithMarkersSeesOneSnapshotOfTheFolder) {
    make_folder(u"\\Docs");
    for (char16_t c = u'a'; c <= u'h'; ++c) make_file(std::u16string(u"\\Docs\\") + c, "12");
    const auto folder = drive_.open(u"\\Docs", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(folder);

    // Room for about two records per call.
    const auto first = drive_.read_directory(folder->handle, std::nullopt, 260);
    ASSERT_TRUE(first);
    // The loop below takes its marker from the last entry so far, so the first call must have
    // returned at least one.
    ASSERT_FALSE(first->empty());
    // "zz" sorts after "h", beyond every marker used below. If the later calls looked at the live
    // folder instead of the listing already taken, they would reach it.
    make_file(u"\\Docs\\zz", "late");
    std::vector<winfsp::DirInfo> all = *first;
    for (;;) {
        // Each call continues after the last name received, and an empty answer marks the end. The
        // marker itself must not come back, or the names would repeat and the loop would not
        // finish.
        const auto more = drive_.read_directory(folder->handle, all.back().file_name, 260);
        ASSERT_TRUE(more);
        if (more->empty()) break;
        all.insert(all.end(), more->begin(), more->end());
    }
    EXPECT_EQ(names_of(all),
              std::vector<std::u16string>({u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"}));
    EXPECT_EQ(all.front().file_info.file_size, 2u);
    EXPECT_EQ(all.front().file_info.file_attributes, winfsp::kFileAttributeNormal);

    // The same handle now gives 9 entries, the 8 first files and "zz": the snapshot lasts for one
    // enumeration, not for the life of the open.
    const auto again = drive_.list_directory(folder->handle, 4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 9u) << "a new enumeration takes a new listing";
    drive_.close(folder->handle);
}

TEST_F(DriveTest, ListingsHoldNoDotEntriesAndNoVersionsFolder) {
    make_folder(u"\\Empty");
    make_file(u"\\top.txt", "t");
    const auto root = drive_.open(u"\\", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    const auto empty = drive_.open(u"\\Empty", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    // The versions folder can be opened by its name, yet it is missing from the listing of the
    // root and its own listing is empty.
    const auto versions =
        drive_.open(u"\\.velmora-versioni", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(root && empty && versions);

    EXPECT_EQ(names_of(drive_.list_directory(root->handle, 4096).value()),
              std::vector<std::u16string>({u"Empty", u"top.txt"}));
    // An empty folder gives a successful answer with no entries, not an error and not "." and
    // "..".
    EXPECT_EQ(drive_.read_directory(empty->handle, std::nullopt, 4096).value().size(), 0u);
    EXPECT_TRUE(drive_.list_directory(versions->handle, 4096).value().empty());
}

TEST_F(DriveTest, NamesOfUpTo255UnitsAreListed) {
    // 255 UTF-16 units take 510 bytes for the name alone, so the record is far larger than those
    // of the other listings and still has to fit into the 4096 bytes.
    const std::u16string longest(255, u'n');
    make_file(u"\\" + longest, "x");
    const auto root = drive_.open(u"\\", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(root);
    EXPECT_EQ(names_of(drive_.list_directory(root->handle, 4096).value()),
              std::vector<std::u16string>({longest}));
}

TEST_F(DriveTest, ReadDirectoryOfAFileIsRefused) {
    make_file(u"\\a.txt", "a");
    const auto file = drive_.open(u"\\a.txt", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(file);
    // The open succeeded as a file, so the refusal has to come from the directory read itself,
    // which checks what kind of object the handle refers to.
    EXPECT_EQ(drive_.read_directory(file->handle, std::nullopt, 4096).error(),
              NtStatus::InvalidDeviceRequest);
}

TEST_F(DriveTest, DirInfoByNameReportsTheStoredSpelling) {
    make_folder(u"\\Docs");
    make_file(u"\\Docs\\Report.TXT", "12345");
    const auto folder = drive_.open(u"\\Docs", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(folder);
    // The lookup takes a bare name relative to the open folder and ignores case. The answer
    // carries the name as it was created, so "report.txt" comes back as "Report.TXT".
    const auto found = drive_.get_dir_info_by_name(folder->handle, u"report.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file_name, u"Report.TXT");
    EXPECT_EQ(found->file_info.file_size, 5u);
    // A name that is not there is an error of its own and not an empty entry.
    EXPECT_EQ(drive_.get_dir_info_by_name(folder->handle, u"missing").error(),
              NtStatus::ObjectNameNotFound);
}

}  // namespace
}  // namespace velmora::mount::drive_directory_test
