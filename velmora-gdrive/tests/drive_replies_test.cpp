/*
 * Feeds raw Drive reply bodies to the three reply parsers and compares what comes back. They
 * differ in what they tolerate: a listing page drops malformed entries but fails when its overall
 * shape is wrong, a create reply fails without a text id, and a quota reply yields absent figures
 * in place of an error.
 */
#include "drive_replies.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::gdrive::drive_replies_test {
namespace {

using storage::QuotaInfo;
using storage::StorageError;

TEST(DriveRepliesTest, FilePageKeepsWellFormedEntriesInOrder) {
    // Five of the seven entries are dropped, because id and name must both be present as strings.
    // A createdTime that is a number costs only the time: 1d stays, with an empty one.
    const storage::Result<FilePage> page = parse_file_page("files.list", R"({
        "nextPageToken": "p2",
        "files": [
            {"id": "1a", "name": "disks/d1/state", "createdTime": "2024-05-01T10:00:00.000Z"},
            {"id": "1b"},
            {"name": "no-id"},
            {"id": 7, "name": "numeric id"},
            {"id": "1c", "name": ["not", "text"]},
            "not an object",
            {"id": "1d", "name": "catalog", "createdTime": 12}
        ]})");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->files, (std::vector<DriveFile>{
                               {"disks/d1/state", "1a", "2024-05-01T10:00:00.000Z"},
                               {"catalog", "1d", ""},
                           }));
    EXPECT_EQ(page->next_page_token, "p2");
}

TEST(DriveRepliesTest, FilePageWithoutThePagesShapeIsUnreadable) {
    // A missing files list is an error and not an empty page, or a caller would take a broken
    // reply for the end of the listing. The last body holds the byte 0xff, which cannot occur in
    // UTF-8.
    for (const std::string_view body :
         {"", "not json", "[1,2]", "{}", R"({"files": {}})", R"({"files": [], "nextPageToken": 5})",
          "{\"files\": [{\"id\": \"1a\", \"name\": \"\xff\"}]}"}) {
        EXPECT_EQ(parse_file_page("files.list (name)", body),
                  std::unexpected(
                      StorageError::backend("files.list (name): pagina dell'elenco non leggibile")))
            << body;
    }
    // An empty files array is a good page with no entries and no token.
    EXPECT_EQ(parse_file_page("files.list", R"({"files": []})"), FilePage{});
}

TEST(DriveRepliesTest, CreatedFileNeedsAnIdText) {
    EXPECT_EQ(parse_created_file("k", R"({"id":"1new","createdTime":"2024-05-01T10:00:00.000Z"})"),
              (CreatedFile{"1new", "2024-05-01T10:00:00.000Z"}));
    EXPECT_EQ(parse_created_file("k", R"({"id":"1new"})"), (CreatedFile{"1new", ""}));
    // Valid JSON without a string id gets one fixed message, without the key.
    for (const std::string_view body : {R"({})", R"({"id": 12})", R"(["1new"])"}) {
        EXPECT_EQ(parse_created_file("k", body),
                  std::unexpected(StorageError::backend("create senza id")))
            << body;
    }
}

TEST(DriveRepliesTest, CreatedFileThatIsNotJsonNamesTheKeyAndTheReadersMessage) {
    const auto created = parse_created_file("disks/d1/state", "<html>busy</html>");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, storage::StorageErrorKind::Backend);
    // Only the start and two words are compared, because the rest of the text is the JSON reader's
    // own.
    EXPECT_TRUE(created.error().detail.starts_with("create disks/d1/state: "))
        << created.error().detail;
    EXPECT_NE(created.error().detail.find("parse error"), std::string::npos);
}

TEST(DriveRepliesTest, QuotaReadsUsageAndLimitAsCounts) {
    // The largest 64-bit count, 2^64 - 1; a figure one higher must come out absent and not wrap
    // round to 0.
    constexpr std::uint64_t kMax = 18446744073709551615u;
    const struct {
        std::string_view figure;
        std::optional<std::uint64_t> count;
    } cases[] = {
        {"1024", 1024},
        {R"("1024")", 1024},
        {R"("+1024")", 1024},
        {R"("18446744073709551615")", kMax},
        {"18446744073709551615", kMax},
        {R"("18446744073709551616")", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("++1")", std::nullopt},
        {R"("-1")", std::nullopt},
        {R"(" 1")", std::nullopt},
        {R"("1 GB")", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) {
        // One figure fills both fields, so usage and limit go through the same cases. Doubled
        // braces are how fmt writes literal ones.
        const std::string body =
            fmt::format(R"({{"storageQuota":{{"usage":{0},"limit":{0}}}}})", c.figure);
        EXPECT_EQ(parse_quota(body), (QuotaInfo{c.count, c.count, std::nullopt})) << c.figure;
    }
}

TEST(DriveRepliesTest, QuotaWithoutFiguresIsAllAbsent) {
    // The figures stand alone: a missing limit does not discard the usage.
    EXPECT_EQ(parse_quota(R"({"storageQuota":{"usage":"5"}})"),
              (QuotaInfo{5, std::nullopt, std::nullopt}));
    for (const std::string_view body : {"", "not json", R"({})", R"({"storageQuota":"5"})"}) {
        EXPECT_EQ(parse_quota(body), QuotaInfo{}) << body;
    }
}

}  // namespace
}  // namespace velmora::gdrive::drive_replies_test
