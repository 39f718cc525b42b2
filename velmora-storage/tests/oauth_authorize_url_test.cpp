/*
 * Checks the sign-in address built for OneDrive, Google Drive and Dropbox by comparing each result
 * with one complete literal. One shared request goes through all three builders, so the expected
 * strings differ only in host, path, fixed parameters and parameter order. Because whole strings
 * are compared, a moved, added or dropped parameter fails the test, as does a change in escaping.
 */
#include <gtest/gtest.h>

#include <velmora/storage/oauth_authorize_url.hpp>

namespace velmora::storage::oauth_authorize_url_test {
namespace {

// The space in the client id and the slash in the state are there to be escaped: they must come
// out as app%20id and s%2F1, while the challenge's hyphen passes through unchanged.
constexpr AuthorizeRequest kRequest{.client_id = "app id",
                                    .code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
                                    .redirect_address = kOAuthRedirectAddress,
                                    .state = "s/1"};

TEST(OAuthAuthorizeUrlTest, EachProviderGetsItsParametersInOrderThenTheState) {
    EXPECT_EQ(onedrive_authorize_url(kRequest),
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=app%20id"
              "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A53682"
              "&scope=Files.ReadWrite.AppFolder%20offline_access"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256&prompt=select_account&response_mode=query"
              "&state=s%2F1");
    EXPECT_EQ(gdrive_authorize_url(kRequest),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=app%20id"
              "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A53682"
              "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.appdata"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256&access_type=offline&prompt=consent&state=s%2F1");
    EXPECT_EQ(dropbox_authorize_url(kRequest),
              "https://www.dropbox.com/oauth2/authorize?client_id=app%20id"
              "&response_type=code&token_access_type=offline"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A53682"
              "&state=s%2F1");
}

}  // namespace
}  // namespace velmora::storage::oauth_authorize_url_test
