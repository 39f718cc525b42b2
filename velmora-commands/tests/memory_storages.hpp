#pragma once
// A back-end factory for the tests that put disks on storages of the user's own without their
// servers: each description is opened as the program opens it, so its id and any refusal to
// open it are the real ones, and the storage is then served by a MemoryBackend of that id, on
// which every trial succeeds. The space's own stores (Local, Server) are left as they open.

#include <memory>
#include <variant>
#include <velmora/state/backend_factory.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/memory_backend.hpp>

namespace velmora::commands::testing {

inline state::BackendFactory memory_storages(state::BackendOpener opener) {
    return [opener = std::move(opener)](
               const storage::BackendConfig& config,
               unsigned account) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
        auto opened = state::open_backend(opener, config, account);
        if (!opened || std::holds_alternative<storage::config::Local>(config) ||
            std::holds_alternative<storage::config::Server>(config)) {
            return opened;
        }
        return std::make_shared<storage::MemoryBackend>((*opened)->id());
    };
}

}  // namespace velmora::commands::testing
