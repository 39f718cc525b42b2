#pragma once
// A cloud space as sign-in leaves it, over the fake account service on 127.0.0.1: its catalog and
// disk records are the service's blobs, its chunks the service's chunk store (1 data and 0 parity
// fragments), and, when a folder is given, its chunk cache lies there, so its disks are Cached
// ones. The session-expired flag starts cleared and is cleared again at the end.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::commands::testing {

class CloudSpace {
  public:
    explicit CloudSpace(const std::optional<std::filesystem::path>& cache = std::nullopt)
        : client(cp_client::cp_client_new(
              service.base_url(), crypto::LockedText(service.issue_token()),
              *storage::HttpClient::create(
                  {std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt}))),
          chunks(cp_client::server_store_new(*client)),
          space(engine::new_space(
              std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), client,
              chunks)) {
        engine::set_space_default_redundancy(*space, 1, 0);
        if (cache) engine::set_space_chunk_cache(*space, *cache, engine::kChunkCacheBudget);
        storage::reset_session_state();
    }
    ~CloudSpace() { storage::reset_session_state(); }
    CloudSpace(const CloudSpace&) = delete;
    CloudSpace& operator=(const CloudSpace&) = delete;

    // The session's cloud part: online, or opened from the local cache after a failed sign-in.
    void sign_in(app::AppState& state, bool online = true) const {
        state.session.session.cloud = app::CloudSession{
            .email = "utente@example.com",
            .link_text = online ? "collegato" : "",
            .space = space,
            .client = online ? client : nullptr,
            .online = online,
        };
    }

    // The requests of `method` to `path` the service has had so far.
    [[nodiscard]] std::size_t requests(std::string_view method, std::string_view path) const {
        std::size_t count = 0;
        for (const auto& request : service.requests()) {
            const std::string_view target = request.target;
            if (request.method == method && target.substr(0, target.find('?')) == path) ++count;
        }
        return count;
    }

    cp_client::testing::FakeAccountService service;
    std::shared_ptr<cp_client::CpClient> client;
    std::shared_ptr<cp_client::ServerStore> chunks;
    std::shared_ptr<engine::Space> space;
};

}  // namespace velmora::commands::testing
