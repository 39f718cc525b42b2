#pragma once
// The fixture of the e-mail verification and two-step commands' tests: the account commands'
// fixture with the session linked to the fake account service directly (a client with a fresh
// token, as a sign-in leaves it), or as a cloud space opened from the local cache (no client),
// and this computer's trusted-device record for the account as a plain file.

#include <fstream>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/app/trusted_device.hpp>
#include <velmora/cp-client/cp_client.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::testing {

inline constexpr std::string_view kLinkEmail = "ada@example.com";

class TwoStepTest : public AccountCommandsTest {
  protected:
    // Linked through a client of `base_url` (the service's own when empty).
    void link_online(std::string base_url = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (base_url.empty()) base_url = service.base_url();
        auto http = storage::HttpClient::create({timeout, timeout, std::nullopt});
        ASSERT_TRUE(http);
        state->session.session.cloud = app::CloudSession{
            .email = std::string(kLinkEmail),
            .link_text = "collegato",
            .space = nullptr,
            .client = cp_client::cp_client_new(base_url, crypto::LockedText(service.issue_token()),
                                               std::move(*http)),
            .online = true,
        };
    }

    void link_from_cache() {
        state->session.session.cloud = app::CloudSession{.email = std::string(kLinkEmail),
                                                         .link_text = "",
                                                         .space = nullptr,
                                                         .client = nullptr,
                                                         .online = false};
    }

    // A client on a port where nothing listens: every request is offline.
    void link_to_nowhere() { link_online("http://127.0.0.1:9"); }

    static void keep_trusted_device() {
        const auto path = app::trusted_device_path(kLinkEmail);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "sigillato";
    }
    [[nodiscard]] static bool trusted_device_kept() {
        return std::filesystem::exists(app::trusted_device_path(kLinkEmail));
    }

    // The requests to `path` (query dropped) with `method`, in order.
    [[nodiscard]] std::vector<storage::testing::FakeRequest> requests_of(
        std::string_view method, std::string_view path) const {
        std::vector<storage::testing::FakeRequest> found;
        for (auto& request : service.requests()) {
            const std::string_view target = request.target;
            if (request.method == method && target.substr(0, target.find('?')) == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // A fault for every request to the route.
    void fail_route(std::string method, std::string path, unsigned status,
                    std::optional<std::string> body = {}) {
        service.script({.method = std::move(method),
                        .path = std::move(path),
                        .status = status,
                        .body = std::move(body)});
    }
};

}  // namespace velmora::commands::testing
