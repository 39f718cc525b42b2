#include "list_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::s3::list_page_test {
namespace {

std::string listing(std::string_view inner) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
           "<Name>velmora</Name><Prefix>disks/</Prefix>" +
           std::string(inner) + "</ListBucketResult>";
}

std::string entry(std::string_view key) {
    return "<Contents><Key>" + std::string(key) +
           "</Key><LastModified>2026-03-30T10:00:00.000Z</LastModified>"
           "<ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag><Size>0</Size>"
           "<StorageClass>STANDARD</StorageClass></Contents>";
}

TEST(ReadListPageTest, GivesKeysInOrderAndTheTokenToGoOn) {
    const storage::Result<ListPage> page =
        read_list_page(listing("<IsTruncated>true</IsTruncated>" + entry("disks/d1/b") +
                               entry("disks/d1/a") + entry("disks/d 1/città &amp; ☃") +
                               "<NextContinuationToken>1Vx/+tok==</NextContinuationToken>"));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->keys,
              (std::vector<std::string>{"disks/d1/b", "disks/d1/a", "disks/d 1/città & ☃"}));
    EXPECT_EQ(page->next_token, "1Vx/+tok==");
}

TEST(ReadListPageTest, LastAndEmptyPagesEndTheListing) {
    const storage::Result<ListPage> last =
        read_list_page(listing("<IsTruncated>false</IsTruncated>" + entry("disks/d2/x")));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->keys, std::vector<std::string>{"disks/d2/x"});
    EXPECT_EQ(last->next_token, std::nullopt);

    const storage::Result<ListPage> empty =
        read_list_page(listing("<KeyCount>0</KeyCount><IsTruncated>false</IsTruncated>"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->keys.empty());
    EXPECT_EQ(empty->next_token, std::nullopt);
}

TEST(ReadListPageTest, RefusesWhatIsNotAWholeListing) {
    const std::string whole =
        listing("<IsTruncated>true</IsTruncated>" + entry("disks/d1/a") + entry("disks/d1/b") +
                "<NextContinuationToken>t</NextContinuationToken>");
    const struct {
        std::string name;
        std::string body;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"empty body", ""},
        {"not XML", "Service Unavailable"},
        {"error document",
         "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"},
        {"entry without key", listing("<Contents><Size>3</Size></Contents>")},
        {"truncated without token", listing("<IsTruncated>true</IsTruncated>" + entry("a"))},
    };
    for (const auto& c : cases) {
        const storage::Result<ListPage> page = read_list_page(c.body);
        ASSERT_FALSE(page) << c.name;
        EXPECT_EQ(page.error().kind, storage::StorageErrorKind::Backend) << c.name;
        EXPECT_TRUE(page.error().message().starts_with("backend: elenco S3 non leggibile: "))
            << c.name << ": " << page.error().message();
    }
}

}  // namespace
}  // namespace velmora::s3::list_page_test
