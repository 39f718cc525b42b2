#pragma once
// A storage space over in-memory fakes, for the tests of opening, creating and purging disks: a
// MemoryStore as its record store, a MemoryBackend "local" as its default back end, and, once
// a storage is added, a factory that hands out the back end added under the bucket of an S3
// description, failing for any other description. Short ways to read and set the catalog.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::engine::testing {

inline storage::BackendConfig bucket(std::string name) {
    return storage::config::S3{
        .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
}

class MemorySpace {
  public:
    MemorySpace() : space_(new_space(master_key, store, local)) {}
    MemorySpace(const MemorySpace&) = delete;
    MemorySpace& operator=(const MemorySpace&) = delete;

    [[nodiscard]] Space& space() { return *space_; }

    // A back end with id "s3:{name}", opened for bucket(name).
    std::shared_ptr<storage::StorageBackend> add_storage(
        const std::string& name, std::shared_ptr<storage::StorageBackend> backend = nullptr) {
        if (!backend) backend = std::make_shared<storage::MemoryBackend>("s3:" + name);
        storages_[name] = backend;
        set_space_backend_factory(
            *space_,
            [this](const storage::BackendConfig& config,
                   unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                const auto* s3 = std::get_if<storage::config::S3>(&config);
                const auto found = s3 ? storages_.find(s3->bucket) : storages_.end();
                if (found == storages_.end()) {
                    return std::unexpected(storage::StorageError::backend("bucket sconosciuto"));
                }
                return found->second;
            });
        return backend;
    }

    [[nodiscard]] std::vector<state::DiskEntry> catalog() {
        auto entries = storage::testing::run_task(state::load_disk_catalog(space_->records()));
        if (!entries) throw std::runtime_error(entries.error().message());
        return std::move(*entries);
    }

    void set_catalog(std::vector<state::DiskEntry> entries) {
        const auto written = storage::testing::run_task(state::update_disk_catalog(
            space_->records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            }));
        if (!written) throw std::runtime_error(written.error().message());
    }

    // The stamp of the newest version under key; 0 when it holds none.
    [[nodiscard]] std::uint64_t stamp(std::string_view key) const {
        const auto versions = store->versions(key);
        return versions.empty() ? 0 : versions.back().stamp;
    }

    std::shared_ptr<const crypto::LockedKey> master_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> local =
        std::make_shared<storage::MemoryBackend>("local");

  private:
    std::shared_ptr<Space> space_;
    std::map<std::string, std::shared_ptr<storage::StorageBackend>> storages_;
};

}  // namespace velmora::engine::testing
