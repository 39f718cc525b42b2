#include <gtest/gtest.h>

#include <vector>
#include <velmora/commands/storage_choice/oauth_provider.hpp>

namespace velmora::commands::oauth_provider_test {
namespace {

using namespace storage::config;

TEST(OauthProviderTest, TheFirstProviderAccountInTheListDecides) {
    struct Case {
        const char* name;
        std::vector<storage::BackendConfig> backends;
        OauthProvider provider;
    };
    const std::vector<Case> cases = {
        {"S3, OneDrive, Dropbox", {S3{}, OneDrive{}, Dropbox{}}, OauthProvider::OneDrive},
        {"Dropbox", {Dropbox{}}, OauthProvider::Dropbox},
        {"WebDAV, Google Drive", {WebDav{}, Gdrive{}}, OauthProvider::GoogleDrive},
        {"none of them", {Local{}, Server{}, S3{}, WebDav{}}, OauthProvider::None},
        {"empty", {}, OauthProvider::None},
    };
    for (const Case& c : cases) EXPECT_EQ(first_oauth_provider(c.backends), c.provider) << c.name;
    EXPECT_EQ(static_cast<int>(OauthProvider::None), 3);
}

}  // namespace
}  // namespace velmora::commands::oauth_provider_test
