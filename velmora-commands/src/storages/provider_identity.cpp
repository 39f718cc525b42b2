/*
 * Asks a provider whom the linked account belongs to and reads a label and an account id from the
 * JSON answer. fetch_identity builds the provider's request, adds the bearer token, sends it and
 * passes a successful body to identity_from_reply, which picks the members by provider. The member
 * lookups here go through string_at, so a missing member or one that is not a string counts as
 * absent and does not throw.
 */
#include "provider_identity.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/bearer_value.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/onedrive_account_label.hpp>

namespace velmora::commands {
namespace {

using Json = nlohmann::json;

// The string at the path of member names, or nothing.
const std::string* string_at(const Json& json, std::initializer_list<const char*> path) {
    const Json* at = &json;
    for (const char* name : path) {
        if (!at->is_object()) return nullptr;
        // find reports a missing member, whereas operator[] on a const Json requires the member to
        // exist.
        const auto member = at->find(name);
        if (member == at->end()) return nullptr;
        at = &*member;
    }
    return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> first_string(
    const Json& json, std::initializer_list<std::initializer_list<const char*>> paths) {
    // The order of the paths is the order of preference: a Google reply with both emailAddress and
    // displayName gives the address, and displayName counts when the address is absent.
    for (const auto& path : paths) {
        if (const std::string* found = string_at(json, path)) return *found;
    }
    return std::nullopt;
}

std::string id_at(const Json& json, std::initializer_list<const char*> path) {
    const std::string* found = string_at(json, path);
    return found ? *found : std::string();
}

storage::HttpRequest identity_request(OauthProvider kind, const std::string& origin) {
    storage::HttpRequest request;
    switch (kind) {
        case OauthProvider::GoogleDrive:
            request.url = origin + "/drive/v3/about?fields=user";
            break;
        case OauthProvider::OneDrive:
            request.url = origin + "/v1.0/me/drive?$select=owner";
            break;
        // None shares the Dropbox case here and in identity_from_reply, in line with the Dropbox
        // default of provider_values.
        case OauthProvider::Dropbox:
        case OauthProvider::None:
            request.method = storage::HttpMethod::Post;
            request.url = origin + "/2/users/get_current_account";
            break;
    }
    return request;
}

}  // namespace

LinkedIdentity identity_from_reply(OauthProvider kind, std::string_view body) {
    // The false turns parse exceptions off, so a body that is not JSON comes back as a discarded
    // value.
    const Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded()) return {};
    switch (kind) {
        case OauthProvider::GoogleDrive:
            return {first_string(reply, {{"user", "emailAddress"}, {"user", "displayName"}}),
                    id_at(reply, {"user", "permissionId"})};
        case OauthProvider::OneDrive:
            return {storage::onedrive_account_visitor(body), id_at(reply, {"owner", "user", "id"})};
        case OauthProvider::Dropbox:
        case OauthProvider::None:
            return {first_string(reply, {{"name", "display_name"}, {"email"}}),
                    id_at(reply, {"account_id"})};
    }
    return {};
}

// The coroutine holds http and access_token by reference, so the caller must keep both alive until
// the task ends.
Task<LinkedIdentity> fetch_identity(const storage::HttpClient& http, OauthProvider kind,
                                    std::string origin, const crypto::LockedText& access_token) {
    storage::HttpRequest request = identity_request(kind, origin);
    // Moved in: a braced list would copy the header value and free that copy unwiped.
    request.headers.clear();
    request.headers.push_back({"Authorization", storage::bearer_value(access_token)});
    const storage::HttpResult reply = co_await http.send(request);
    // front() is the Authorization header, as the list was cleared and then given this one entry.
    crypto::wipe_copy(request.headers.front().value);
    if (!reply || !storage::is_success(reply->status)) co_return LinkedIdentity{};
    co_return identity_from_reply(kind, reply->body_text());
}

}  // namespace velmora::commands
