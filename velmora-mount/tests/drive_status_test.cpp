// The statuses the drive answers: success or one of four codes, each failure where Windows
// expects it.

#include "drive_fixture.hpp"
#include "scoped_log.hpp"

namespace velmora::mount::drive_status_test {
namespace {

using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

// One row of the table: the request runs against the drive and gives back only its status, and the
// text names the row when the check fails.
struct StatusCase {
    const char* what;
    std::function<NtStatus(winfsp::InProcessDispatcher&)> request;
    NtStatus expected;
};

// Reduces an answer of whatever value type to its status, so that opens, reads, writes and lookups
// fit the same table. The value itself is dropped.
template <typename T>
NtStatus status_of(const std::expected<T, NtStatus>& answer) {
    return answer ? NtStatus::Success : answer.error();
}

// The folder's handle is opened before the table is built and stays open through the loop, because
// the rows that read, write and look up in a folder capture a copy of it.
TEST_F(DriveTest, EachFailureAnswersItsStatus) {
    make_folder(u"\\Docs");
    make_file(u"\\Docs\\a.txt", "a");
    const auto folder = drive_.open(u"\\Docs", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(folder);
    const winfsp::InProcessDispatcher::Handle dir = folder->handle;

    // The status depends on the operation as well as the cause: a missing path answers
    // ObjectNameNotFound when opened, but a create whose parent folder is missing answers
    // InvalidDeviceRequest.
    const std::vector<StatusCase> cases = {
        {"open of a missing path",
         [](auto& d) { return status_of(d.open(u"\\nope.txt", 0, winfsp::kFileGenericRead)); },
         NtStatus::ObjectNameNotFound},
        {"security of a missing path",
         [](auto& d) { return status_of(d.get_security_by_name(u"\\nope.txt", {})); },
         NtStatus::ObjectNameNotFound},
        {"create of an existing file",
         [](auto& d) { return status_of(d.create(u"\\Docs\\a.txt", 0, kReadWrite)); },
         NtStatus::ObjectNameCollision},
        {"create of an existing folder",
         [](auto& d) {
             return status_of(d.create(u"\\Docs", winfsp::kFileDirectoryFile, kReadWrite));
         },
         NtStatus::ObjectNameCollision},
        {"create of a system folder",
         [](auto& d) {
             // The one row that expects AccessDenied; the versions folder in the next row is
             // refused with a different status.
             return status_of(
                 d.create(u"\\System Volume Information", winfsp::kFileDirectoryFile, kReadWrite));
         },
         NtStatus::AccessDenied},
        {"create inside the versions folder",
         [](auto& d) { return status_of(d.create(u"\\.velmora-versioni\\ab12", 0, kReadWrite)); },
         NtStatus::InvalidDeviceRequest},
        {"create under a missing folder",
         [](auto& d) { return status_of(d.create(u"\\Nope\\x", 0, kReadWrite)); },
         NtStatus::InvalidDeviceRequest},
        {"read of a folder",
         [dir](auto& d) {
             std::uint8_t buffer[4];
             return status_of(d.read(dir, 0, buffer));
         },
         NtStatus::InvalidDeviceRequest},
        {"write to a folder", [dir](auto& d) { return status_of(d.write(dir, 0, bytes_of("x"))); },
         NtStatus::InvalidDeviceRequest},
        {"lookup of a missing name",
         [dir](auto& d) { return status_of(d.get_dir_info_by_name(dir, u"nope")); },
         NtStatus::ObjectNameNotFound},
        {"flush of the volume", [](auto& d) { return status_of(d.flush(std::nullopt)); },
         NtStatus::Success},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const StatusCase& c : cases) {
        EXPECT_EQ(c.request(drive_), c.expected) << c.what;
    }
}

// The path is one the drive refuses to create, so the failure is certain and its log line can be
// read. That line must carry a file# tag and the reason, and no part of the name.
TEST_F(DriveTest, AFailedCreateIsLoggedWithTheFileTagOnly) {
    // Set up before the create, so that the text read afterwards includes the line the failure
    // writes.
    testing::ScopedLog log;
    ASSERT_FALSE(drive_.create(u"\\.velmora-versioni\\ab12\\secret-name.txt", 0, kReadWrite));
    const std::string text = log.text();
    EXPECT_NE(text.find("] create: file#"), std::string::npos);
    EXPECT_NE(text.find(" : percorso in sola lettura"), std::string::npos);
    EXPECT_EQ(text.find("secret-name"), std::string::npos);
}

}  // namespace
}  // namespace velmora::mount::drive_status_test
