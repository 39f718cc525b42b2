#pragma once
// A signed-in local space over in-memory fakes for the reclaim tests: a MemoryStore for its
// records, a MemoryBackend "local" as its default back end and a factory that opens the back end
// added under an S3 description's bucket; `on_catalog_read` runs before each read of the catalog
// record. Given a folder, the space keeps its disks' chunk caches and local state folders under
// it ("cache" and "pending"). Fragment keys are put straight into the back ends;
// `drive` runs a task and everything it spawns to the end.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::app::testing {

inline void drive(Task<void> task) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
    });
    io.run();
}

template <class T>
T drive_value(Task<T> task) {
    std::optional<T> result;
    drive([&]() -> Task<void> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

inline storage::BackendConfig bucket(std::string name) {
    return storage::config::S3{
        .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
}

// The key of the n-th fragment of the disk.
inline std::string fragment_key(const DiskId& id, unsigned n) {
    char name[33];
    std::snprintf(name, sizeof name, "%032x", n);
    return "disks/" + state::disk_id_text(id) + "/obj/" + name;
}

inline void put_fragments(storage::StorageBackend& backend, const DiskId& id, unsigned count) {
    for (unsigned n = 0; n < count; ++n) {
        const std::uint8_t byte = 1;
        if (!drive_value(backend.put(fragment_key(id, n), {&byte, 1}))) {
            throw std::runtime_error("put failed");
        }
    }
}

inline std::size_t object_count(storage::StorageBackend& backend, const DiskId& id) {
    const auto keys = drive_value(backend.list("disks/" + state::disk_id_text(id) + "/"));
    if (!keys) throw std::runtime_error("list failed");
    return keys->size();
}

// A MemoryBackend that says it keeps a prefix as a folder, removed in one request.
class FolderBackend final : public storage::ForwardingBackend {
  public:
    explicit FolderBackend(std::string id)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>(std::move(id))) {}

    [[nodiscard]] bool prefix_is_folder() const override { return true; }
};

// A MemoryStore whose every read of the catalog record calls `probe` first.
class CatalogProbeStore final : public storage::ForwardingStore {
  public:
    CatalogProbeStore(std::shared_ptr<storage::MemoryStore> inner, std::function<void()> probe)
        : ForwardingStore(std::move(inner)), probe_(std::move(probe)) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (key == "catalog") probe_();
        return ForwardingStore::get(key);
    }

  private:
    std::function<void()> probe_;
};

class ReclaimSpace {
  public:
    explicit ReclaimSpace(std::optional<std::filesystem::path> local_folders = std::nullopt) {
        auto space = engine::new_space(
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
            std::make_shared<CatalogProbeStore>(store,
                                                [this] {
                                                    if (on_catalog_read) on_catalog_read();
                                                }),
            local);
        engine::set_space_backend_factory(
            *space,
            [this](const storage::BackendConfig& config,
                   unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                const auto* s3 = std::get_if<storage::config::S3>(&config);
                const auto found = s3 ? storages_.find(s3->bucket) : storages_.end();
                if (found == storages_.end()) {
                    return std::unexpected(storage::StorageError::backend("bucket sconosciuto"));
                }
                return found->second;
            });
        if (local_folders) {
            engine::set_space_chunk_cache(*space, *local_folders / "cache",
                                          engine::kChunkCacheBudget);
            engine::set_space_pending_dir(*space, *local_folders / "pending");
        }
        space_ = space;
        Session session;
        session.local_space = space_;
        app = new_app_state("config.json", std::move(session));
    }

    void add_storage(const std::string& name, std::shared_ptr<storage::StorageBackend> backend) {
        storages_[name] = std::move(backend);
    }

    [[nodiscard]] const engine::Space& space() const { return *space_; }

    [[nodiscard]] std::vector<state::DiskEntry> catalog() const {
        auto entries = drive_value(state::load_disk_catalog(space_->records()));
        if (!entries) throw std::runtime_error(entries.error().message());
        return std::move(*entries);
    }

    void set_catalog(std::vector<state::DiskEntry> entries) const {
        const auto written = drive_value(state::update_disk_catalog(
            space_->records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            }));
        if (!written) throw std::runtime_error(written.error().message());
    }

    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> local =
        std::make_shared<storage::MemoryBackend>("local");
    std::shared_ptr<AppState> app;
    std::function<void()> on_catalog_read;

  private:
    std::shared_ptr<const engine::Space> space_;
    std::map<std::string, std::shared_ptr<storage::StorageBackend>> storages_;
};

}  // namespace velmora::app::testing
