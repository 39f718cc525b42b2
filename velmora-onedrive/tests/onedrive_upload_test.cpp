#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include <velmora/onedrive/testing/fake_graph.hpp>

namespace velmora::onedrive::onedrive_upload_test {
namespace {

using storage::Result;
using storage::StorageError;
using storage::testing::run_task;
using testing::FakeGraph;
using testing::FakeReply;
using testing::FakeRequest;

using Lines = std::vector<std::string>;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::string_view kApproot = "/v1.0/me/drive/special/approot";
const std::string kSimpleUpload = "PUT " + std::string(kApproot) + ":/disks/d1/obj/f:/content" +
                                  "?@microsoft.graph.conflictBehavior=replace";
const std::string kCreateSession =
    "POST " + std::string(kApproot) + ":/disks/d1/obj/f:/createUploadSession";

// Bytes that differ from piece to piece, so a misplaced piece shows.
std::vector<std::uint8_t> object_of(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4099);
    return bytes;
}

class OneDriveUploadTest : public ::testing::Test {
  protected:
    OneDriveUploadTest() {
        // Takes the first token refresh out of the requests the tests look at.
        EXPECT_TRUE(run_task(backend_->quota()));
        skipped_ = graph_.sent().size();
    }

    Result<void> put(const std::vector<std::uint8_t>& bytes) {
        return run_task(backend_->put("disks/d1/obj/f", bytes));
    }

    std::vector<FakeRequest> sent_requests() const {
        std::vector<FakeRequest> requests = graph_.requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(skipped_));
        return requests;
    }

    Lines sent() const {
        Lines lines;
        for (const FakeRequest& request : sent_requests()) {
            lines.push_back(request.method + " " + request.target);
        }
        return lines;
    }

    std::string stored() const { return graph_.files().at("disks/d1/obj/f"); }

    static std::string text_of(const std::vector<std::uint8_t>& bytes) {
        return {bytes.begin(), bytes.end()};
    }

    FakeGraph graph_;
    std::shared_ptr<OneDriveBackend> backend_ = graph_.backend();
    std::size_t skipped_ = 0;
};

TEST_F(OneDriveUploadTest, UpToFourMebibytesGoUpInOneRequest) {
    for (const std::size_t size : {std::size_t{0}, 4 * kMiB}) {
        const std::vector<std::uint8_t> bytes = object_of(size);
        ASSERT_TRUE(put(bytes)) << size;
        EXPECT_EQ(stored(), text_of(bytes)) << size;
    }
    EXPECT_EQ(sent(), (Lines{kSimpleUpload, kSimpleUpload}));
    for (const FakeRequest& request : sent_requests()) {
        EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
        EXPECT_EQ(request.headers.at("authorization"), "Bearer at-1");
    }
}

TEST_F(OneDriveUploadTest, LargerObjectsGoUpInTenMebibytePieces) {
    const struct {
        std::size_t size;
        std::vector<std::string> ranges;
    } cases[] = {
        {4 * kMiB + 1, {"bytes 0-4194304/4194305"}},
        {25 * kMiB,
         {"bytes 0-10485759/26214400", "bytes 10485760-20971519/26214400",
          "bytes 20971520-26214399/26214400"}},
    };
    for (const auto& c : cases) {
        const std::size_t first = sent().size();
        const std::vector<std::uint8_t> bytes = object_of(c.size);
        ASSERT_TRUE(put(bytes)) << c.size;
        EXPECT_EQ(stored(), text_of(bytes)) << c.size;

        const std::vector<FakeRequest> requests = sent_requests();
        ASSERT_EQ(requests.size() - first, 1 + c.ranges.size());
        const FakeRequest& create = requests[first];
        EXPECT_EQ(create.method + " " + create.target, kCreateSession);
        EXPECT_EQ(create.headers.at("content-type"), "application/json");
        EXPECT_TRUE(create.headers.contains("authorization"));
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            const FakeRequest& piece = requests[first + 1 + i];
            EXPECT_EQ(piece.method, "PUT");
            EXPECT_TRUE(piece.target.starts_with("/upload/"));
            EXPECT_EQ(piece.headers.at("content-range"), c.ranges[i]);
            EXPECT_FALSE(piece.headers.contains("authorization"));
        }
    }
}

TEST_F(OneDriveUploadTest, AFailedPieceCancelsTheSessionAndTheRetrySendsAllAgain) {
    graph_.fail_next("PUT /upload/1", {500, {}, "piece lost"}, 1);
    const std::vector<std::uint8_t> bytes = object_of(25 * kMiB);
    ASSERT_TRUE(put(bytes));
    EXPECT_EQ(stored(), text_of(bytes));
    EXPECT_EQ(sent(), (Lines{kCreateSession, "PUT /upload/1", "PUT /upload/1", "DELETE /upload/1",
                             kCreateSession, "PUT /upload/2", "PUT /upload/2", "PUT /upload/2"}));
    EXPECT_FALSE(sent_requests()[3].headers.contains("authorization"));
}

TEST_F(OneDriveUploadTest, ThreeFailedSessionsFailWithTheLastPiecesRange) {
    for (const char* session : {"PUT /upload/1", "PUT /upload/2", "PUT /upload/3"}) {
        graph_.fail_next(session, {500, {}, "piece lost"}, 1);
    }
    EXPECT_EQ(put(object_of(25 * kMiB)),
              std::unexpected(StorageError::backend(
                  "upload session disks/d1/obj/f [10485760..20971520]: 500 Internal Server Error "
                  "piece lost")));
    const Lines lines = sent();
    EXPECT_EQ(std::ranges::count(lines, kCreateSession), 3);
    EXPECT_EQ(std::ranges::count(lines, "DELETE /upload/3"), 1);
    EXPECT_FALSE(graph_.files().contains("disks/d1/obj/f"));
}

TEST_F(OneDriveUploadTest, ASessionWithoutUploadAddressIsRetriedThenFails) {
    for (int i = 0; i < 3; ++i) graph_.fail_next("createUploadSession", {200, {}, "{}"});
    EXPECT_EQ(put(object_of(5 * kMiB)),
              std::unexpected(StorageError::backend("upload session senza uploadUrl")));
    EXPECT_EQ(sent(), (Lines{kCreateSession, kCreateSession, kCreateSession}));
}

TEST_F(OneDriveUploadTest, RefusedUploadsNameTheRequest) {
    for (int i = 0; i < 3; ++i) graph_.fail_next("content", {507, {}, "full"});
    EXPECT_EQ(put(object_of(10)), std::unexpected(StorageError::backend(
                                      "upload disks/d1/obj/f: 507 Insufficient Storage full")));
    for (int i = 0; i < 3; ++i) graph_.fail_next("createUploadSession", {403, {}, "no"});
    EXPECT_EQ(put(object_of(5 * kMiB)),
              std::unexpected(
                  StorageError::backend("createUploadSession disks/d1/obj/f: 403 Forbidden no")));
}

TEST_F(OneDriveUploadTest, AnExpiredTokenIsRefreshedBeforeTheSessionIsOpenedAgain) {
    graph_.expire_tokens();
    const std::vector<std::uint8_t> bytes = object_of(5 * kMiB);
    ASSERT_TRUE(put(bytes));
    EXPECT_EQ(stored(), text_of(bytes));
    EXPECT_EQ(sent(), (Lines{kCreateSession, "POST /common/oauth2/v2.0/token", kCreateSession,
                             "PUT /upload/1"}));
}

}  // namespace
}  // namespace velmora::onedrive::onedrive_upload_test
