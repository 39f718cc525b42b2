#pragma once
// A provider's OAuth side for the connection tests, on 127.0.0.1, answering the routes of all
// three providers: the authorisation page answers 302 to the redirect address it was given
// with a fresh code and the `state` it was given; the token address grants that code only
// with the PKCE verifier of its challenge (authorization_code grant), then answers the test's
// token reply; the three identity addresses answer the test's identity reply.
//
// Threads: the server's threads call the handler; the test sets the replies before the flow
// runs and reads the requests after it.

#include <mutex>
#include <string>
#include <velmora/storage/pkce_pair.hpp>
#include <velmora/storage/query_param.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>

namespace velmora::commands::testing {

class FakeOAuthProvider {
  public:
    using Reply = storage::testing::FakeReply;
    using Request = storage::testing::FakeRequest;

    FakeOAuthProvider() : server_([this](const Request& request) { return answer(request); }) {}

    [[nodiscard]] std::string origin() const { return server_.url(""); }
    [[nodiscard]] std::vector<Request> requests() const { return server_.requests(); }

    void set_token_reply(Reply reply) {
        const std::lock_guard lock(mutex_);
        token_reply_ = std::move(reply);
    }
    void set_identity_reply(Reply reply) {
        const std::lock_guard lock(mutex_);
        identity_reply_ = std::move(reply);
    }

    // The requests sent to one path (query left out).
    [[nodiscard]] std::vector<Request> requests_to(std::string_view path) const {
        std::vector<Request> found;
        for (Request& request : server_.requests()) {
            if (storage::target_path(request.target) == path) found.push_back(std::move(request));
        }
        return found;
    }

  private:
    static bool is_authorize(std::string_view path) {
        return path == "/oauth2/authorize" || path == "/o/oauth2/v2/auth" ||
               path == "/common/oauth2/v2.0/authorize";
    }
    static bool is_token(std::string_view path) {
        return path == "/oauth2/token" || path == "/token" || path == "/common/oauth2/v2.0/token";
    }
    static std::string field(const Request& request, std::string_view name) {
        return storage::query_param_value("?" + request.body, name).value_or("");
    }

    Reply answer(const Request& request) {
        const std::lock_guard lock(mutex_);
        const std::string_view path = storage::target_path(request.target);
        if (is_authorize(path)) {
            const auto param = [&](std::string_view name) {
                return storage::query_param_value(request.target, name).value_or("");
            };
            challenge_ = param("code_challenge");
            code_ = "code-" + std::to_string(++issued_);
            return Reply{302,
                         {{"Location",
                           param("redirect_uri") + "/?code=" + code_ + "&state=" + param("state")}},
                         ""};
        }
        if (is_token(path)) {
            if (field(request, "grant_type") != "authorization_code" ||
                field(request, "code") != code_ ||
                storage::pkce_challenge(field(request, "code_verifier")) != challenge_) {
                return Reply{400, {}, R"({"error":"invalid_grant"})"};
            }
            return token_reply_;
        }
        if (path == "/2/users/get_current_account" || path == "/drive/v3/about" ||
            path == "/v1.0/me/drive") {
            return identity_reply_;
        }
        return Reply{404, {}, ""};
    }

    mutable std::mutex mutex_;
    std::string challenge_;  // guarded by mutex_
    std::string code_;       // guarded by mutex_
    int issued_ = 0;         // guarded by mutex_
    Reply token_reply_{200, {}, R"({"access_token":"at-1","refresh_token":"rt-1"})"};
    Reply identity_reply_{200, {}, "{}"};
    storage::testing::FakeHttpServer server_;  // last: stopped before the rest goes
};

}  // namespace velmora::commands::testing
