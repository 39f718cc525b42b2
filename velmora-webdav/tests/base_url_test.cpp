#include "base_url.hpp"

#include <gtest/gtest.h>

namespace velmora::webdav::base_url_test {
namespace {

TEST(BaseUrl, NormalisingTrimsBlanksAndEndsWithOneSlash) {
    const struct {
        std::string_view configured;
        std::string_view normalized;
        std::string_view path;
    } cases[] = {
        {"https://dav.example.it/dav/files", "https://dav.example.it/dav/files/", "/dav/files/"},
        {"  https://dav.example.it/dav/files/ \t", "https://dav.example.it/dav/files/",
         "/dav/files/"},
        {"\u00A0https://h:8443/x\u3000", "https://h:8443/x/", "/x/"},
        {"https://dav.example.it", "https://dav.example.it/", "/"},
        {"https://h//", "https://h//", "//"},
        {"dav.example.it/dav", "dav.example.it/dav/", "dav.example.it/dav/"},
        {"", "/", "/"},
        {"   ", "/", "/"},
    };
    for (const auto& c : cases) {
        const std::string normalized = normalize_base_url(c.configured);
        EXPECT_EQ(normalized, c.normalized) << c.configured;
        EXPECT_EQ(base_url_path(normalized), c.path) << c.configured;
    }
}

TEST(BaseUrl, UserInformationIsRemoved) {
    const struct {
        std::string_view url;
        std::string_view cleaned;
    } cases[] = {
        {"https://mario:segreta@dav.example.it/dav/", "https://dav.example.it/dav/"},
        {"webdav:https://mario:se@greta@h/x", "webdav:https://h/x"},
        {"https://mario@h:8080/", "https://h:8080/"},
        {"https://h/dav/a@b/", "https://h/dav/a@b/"},
        {"https://h/", "https://h/"},
        {"no scheme@host/", "no scheme@host/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_user_info(c.url), c.cleaned) << c.url;
    }
}

}  // namespace
}  // namespace velmora::webdav::base_url_test
