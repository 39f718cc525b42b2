#include "upload_session.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive::upload_session_test {
namespace {

TEST(ReadUploadUrl, TakesTheStringUploadUrl) {
    EXPECT_EQ(
        read_upload_url(R"({"uploadUrl": "https://up.example/rup/1", "nextExpectedRanges": []})"),
        "https://up.example/rup/1");
    for (const std::string_view text : {R"({"expirationDateTime": "2030-01-01T00:00:00Z"})",
                                        R"({"uploadUrl": 7})", R"(["uploadUrl"])"}) {
        EXPECT_EQ(read_upload_url(text),
                  std::unexpected(storage::StorageError::backend("upload session senza uploadUrl")))
            << text;
    }
}

TEST(ReadUploadUrl, AReplyThatIsNotJsonFailsWithTheReadersMessage) {
    const storage::Result<std::string> url = read_upload_url("<html>busy</html>");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, storage::StorageErrorKind::Backend);
    EXPECT_NE(url.error().detail.find("parse error"), std::string::npos) << url.error().detail;
}

TEST(ContentRange, NamesTheFirstAndLastByteAndTheTotal) {
    EXPECT_EQ(content_range(0, 4'194'305, 4'194'305), "bytes 0-4194304/4194305");
    EXPECT_EQ(content_range(20'971'520, 26'214'400, 26'214'400),
              "bytes 20971520-26214399/26214400");
}

}  // namespace
}  // namespace velmora::onedrive::upload_session_test
