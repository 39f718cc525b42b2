/*
 * Checks that an origin is the scheme and authority of a URL in lower case, cut at the first slash
 * or question mark after them. A port or a part before "@" is kept, and without a scheme the
 * result is empty.
 */
#include <velmora/storage/url_origin.hpp>

#include <gtest/gtest.h>

namespace velmora::storage::url_origin_test {
namespace {

TEST(UrlOriginTest, SchemeAndAuthorityLowerCased) {
    const struct {
        std::string_view url;
        std::string_view origin;
    } cases[] = {
        {"https://api.dropboxapi.com/2/files/list_folder", "https://api.dropboxapi.com"},
        {"https://API.DropboxAPI.com", "https://api.dropboxapi.com"},
        {"http://127.0.0.1:8080?x=1", "http://127.0.0.1:8080"},
        {"https://api.dropboxapi.com@evil.example/x", "https://api.dropboxapi.com@evil.example"},
        {"https://api.dropboxapi.com.evil.example/", "https://api.dropboxapi.com.evil.example"},
        {"api.dropboxapi.com/x", ""},
        {"://x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace velmora::storage::url_origin_test
