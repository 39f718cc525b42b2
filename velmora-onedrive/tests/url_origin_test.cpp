#include "url_origin.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive {
namespace {

TEST(SameOrigin, ComparesSchemeAndAuthorityOnly) {
    constexpr std::string_view kBase = "https://graph.microsoft.com/v1.0";
    const struct {
        std::string_view url;
        bool same;
    } cases[] = {
        {"https://graph.microsoft.com/v1.0/me/drive/items/x/children?$skiptoken=a", true},
        {"HTTPS://Graph.Microsoft.com/v1.0", true},
        {"https://graph.microsoft.com", true},
        {"https://graph.microsoft.com?x", true},
        {"http://graph.microsoft.com/v1.0", false},
        {"https://graph.microsoft.com:8443/v1.0", false},
        {"https://graph.microsoft.com.example.org/v1.0", false},
        {"https://graph.microsoft.com@example.org/v1.0", false},
        {"https://example.org/https://graph.microsoft.com/", false},
        {"/v1.0/me/drive", false},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_origin(c.url, kBase), c.same) << c.url;
    }
}

}  // namespace
}  // namespace velmora::onedrive
