#include <velmora/storage/oauth_authorize_url.hpp>
#include <velmora/storage/percent_encoding.hpp>

namespace velmora::storage {
namespace {

std::string with_state(std::string url, std::string_view state) {
    url += "&state=";
    url += percent_encode_component(state);
    return url;
}

}  // namespace

std::string onedrive_authorize_url(const AuthorizeRequest& request, std::string_view origin) {
    std::string url(origin);
    url += "/common/oauth2/v2.0/authorize?client_id=" + percent_encode_component(request.client_id);
    url += "&response_type=code&redirect_uri=" + percent_encode_component(request.redirect_address);
    url += "&scope=" + percent_encode_component(kMicrosoftScope);
    url += "&code_challenge=" + percent_encode_component(request.code_challenge);
    url += "&code_challenge_method=S256&prompt=select_account&response_mode=query";
    return with_state(std::move(url), request.state);
}

std::string gdrive_authorize_url(const AuthorizeRequest& request, std::string_view origin) {
    std::string url(origin);
    url += "/o/oauth2/v2/auth?client_id=" + percent_encode_component(request.client_id);
    url += "&response_type=code&redirect_uri=" + percent_encode_component(request.redirect_address);
    url += "&scope=" + percent_encode_component(kGoogleDriveAppDataScope);
    url += "&code_challenge=" + percent_encode_component(request.code_challenge);
    url += "&code_challenge_method=S256&access_type=offline&prompt=consent";
    return with_state(std::move(url), request.state);
}

std::string dropbox_authorize_url(const AuthorizeRequest& request, std::string_view origin) {
    std::string url(origin);
    url += "/oauth2/authorize?client_id=" + percent_encode_component(request.client_id);
    url += "&response_type=code&token_access_type=offline&code_challenge=" +
           percent_encode_component(request.code_challenge);
    url += "&code_challenge_method=S256&redirect_uri=" +
           percent_encode_component(request.redirect_address);
    return with_state(std::move(url), request.state);
}

}  // namespace velmora::storage
