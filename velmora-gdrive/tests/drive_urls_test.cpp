/*
 * Pins the exact text of the search query and of the URLs sent to Google Drive. Values are
 * form-encoded before they enter a query string or a path, and the origin comes from the caller.
 * Parameter order is part of the expected text, so moving a parameter fails these tests.
 */
#include "drive_urls.hpp"

#include <gtest/gtest.h>

namespace velmora::gdrive::drive_urls_test {
namespace {

constexpr std::string_view kOrigin = "https://www.googleapis.com";

TEST(DriveUrlsTest, FormEncodingKeepsOnlyTheFormSafeCharacters) {
    // A space becomes + and other unsafe bytes become %XX in upper-case hex. Encoding goes byte by
    // byte: è is two bytes in UTF-8, hence %C3%A8.
    const struct {
        std::string_view text;
        std::string_view encoded;
    } cases[] = {
        {"abcXYZ019*-._", "abcXYZ019*-._"},
        {"a b", "a+b"},
        {"~/'=&+?#%", "%7E%2F%27%3D%26%2B%3F%23%25"},
        {"caffè", "caff%C3%A8"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
}

TEST(DriveUrlsTest, NameQueryEscapesBackslashesThenQuotes) {
    EXPECT_EQ(name_query("disks/d1/state"),
              "name = 'disks/d1/state' and 'appDataFolder' in parents and trashed = false");
    // Backslashes have to be doubled first. With quotes first, it's would become it\'s and then
    // it\\'s, where the quote is no longer escaped and ends the literal early.
    EXPECT_EQ(name_query(R"(it's\a)"),
              R"(name = 'it\'s\\a' and 'appDataFolder' in parents and trashed = false)");
}

TEST(DriveUrlsTest, EachRequestHasItsPathAndParametersInOrder) {
    // The name lookup asks for ten files, newest first, while the other two searches ask for pages
    // of 1000 and carry pageToken only when one is given. They name nextPageToken in fields
    // because Drive returns only the fields asked for; without it a listing would stop after one
    // page.
    const struct {
        std::string url;
        std::string_view expected;
    } cases[] = {
        {name_lookup_url(kOrigin, "catalog"),
         "https://www.googleapis.com/drive/v3/files?q=name+%3D+%27catalog%27+and+%27appDataFolder"
         "%27+in+parents+and+trashed+%3D+false&spaces=appDataFolder&fields=files%28id%2Cname%29"
         "&orderBy=createdTime+desc&pageSize=10"},
        {name_matches_url(kOrigin, "catalog", "tok/1"),
         "https://www.googleapis.com/drive/v3/files?q=name+%3D+%27catalog%27+and+%27appDataFolder"
         "%27+in+parents+and+trashed+%3D+false&spaces=appDataFolder&fields=nextPageToken%2Cfiles"
         "%28id%2Cname%2CcreatedTime%29&pageSize=1000&pageToken=tok%2F1"},
        {listing_page_url(kOrigin, std::nullopt),
         "https://www.googleapis.com/drive/v3/files?q=%27appDataFolder%27+in+parents+and+trashed"
         "+%3D+false&spaces=appDataFolder&fields=nextPageToken%2Cfiles%28id%2Cname%29"
         "&pageSize=1000"},
        {listing_page_url(kOrigin, "next"),
         "https://www.googleapis.com/drive/v3/files?q=%27appDataFolder%27+in+parents+and+trashed"
         "+%3D+false&spaces=appDataFolder&fields=nextPageToken%2Cfiles%28id%2Cname%29"
         "&pageSize=1000&pageToken=next"},
        {download_url(kOrigin, "1AbC-d_9"),
         "https://www.googleapis.com/drive/v3/files/1AbC-d_9?alt=media"},
        {create_url(kOrigin),
         "https://www.googleapis.com/upload/drive/v3/files?uploadType=multipart"
         "&fields=id%2CcreatedTime"},
        {delete_url(kOrigin, "1AbC-d_9"), "https://www.googleapis.com/drive/v3/files/1AbC-d_9"},
        {about_url(kOrigin), "https://www.googleapis.com/drive/v3/about?fields=storageQuota"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(DriveUrlsTest, FileIdsCannotLeaveTheirPathSegment) {
    // An id has to stay one path segment: the dots pass unchanged, but with the slash as %2F they
    // no longer step up to the parent path.
    EXPECT_EQ(download_url(kOrigin, "../about?x#y"),
              "https://www.googleapis.com/drive/v3/files/..%2Fabout%3Fx%23y?alt=media");
    EXPECT_EQ(delete_url(kOrigin, "a/b"), "https://www.googleapis.com/drive/v3/files/a%2Fb");
}

}  // namespace
}  // namespace velmora::gdrive::drive_urls_test
