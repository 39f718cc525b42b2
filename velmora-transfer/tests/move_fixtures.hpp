#pragma once
// A space for the tests of the disk move: a MemoryStore for records, a MemoryBackend "local"
// as its default store, and three storages reached through S3 descriptions by bucket: "a" a
// MemoryBackend, "b" a FaultyBackend over one, "c" a folder-kind back end (one remove_prefix
// empties a prefix). Three Google Drive accounts "g1" to "g3", reached by refresh token, are
// MemoryBackends under the id the application's opener gives the description in the list
// being opened. Each is seen through a CountingBackend. Disks are created with files of one
// small chunk each, and read back whole through a fresh opening. A space given a folder for
// local states keeps its disks' local state folders there; beside it stands another device,
// the same records and storages with no local folders, which sees only what the records hold.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/catalog_entries.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "bucket_config.hpp"

namespace velmora::transfer::testing {

using Bytes = std::vector<std::uint8_t>;
using storage::testing::run_task;

// Another back end under another id, or with remove_prefix removing the whole prefix in one
// call, as a provider folder does. put_returning_id, get_with_hint and remove_prefix_secure run
// as put, get and remove_prefix, so the wrapped counts see them as those.
class SeenAsBackend final : public storage::ForwardingBackend {
  public:
    SeenAsBackend(std::shared_ptr<storage::StorageBackend> inner, std::string id, bool folder)
        : ForwardingBackend(std::move(inner)), id_(std::move(id)), folder_(folder) {}
    [[nodiscard]] std::string id() const override { return id_; }
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        return StorageBackend::put_returning_id(key, bytes);
    }
    Task<storage::Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override {
        return StorageBackend::get_with_hint(key, hint);
    }
    [[nodiscard]] bool prefix_is_folder() const override { return folder_; }
    Task<storage::Result<void>> remove_prefix_secure(std::string_view prefix) override {
        return StorageBackend::remove_prefix_secure(prefix);
    }

  private:
    std::string id_;
    bool folder_;
};

// A Google Drive account; `linked` gives it the linked-account text an account gets today,
// without it the description is one stored before such texts existed.
inline storage::BackendConfig google(std::string name, bool linked = true) {
    std::string account = linked ? "id-" + name : std::string();
    return storage::config::Gdrive{.refresh_token = std::move(name), .account = std::move(account)};
}

inline Bytes content_of(std::uint32_t seed) {
    Bytes bytes(48);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return bytes;
}

struct Storage {
    std::shared_ptr<storage::MemoryBackend> memory;
    std::shared_ptr<storage::FaultyBackend> faulty;  // "b" only
    std::shared_ptr<storage::CountingBackend> counting;
};

class MoveSpace {
  public:
    MoveSpace() : MoveSpace(std::nullopt) {}
    explicit MoveSpace(const std::optional<std::filesystem::path>& local_states)
        : space_(engine::new_space(master_key, store, local)),
          elsewhere_(engine::new_space(master_key, store, local)) {
        for (const std::string name : {"a", "b", "c", "g1", "g2", "g3"}) {
            Storage storage{.memory = std::make_shared<storage::MemoryBackend>("s3:" + name),
                            .faulty = nullptr,
                            .counting = nullptr};
            std::shared_ptr<storage::StorageBackend> inner = storage.memory;
            if (name == "b")
                inner = storage.faulty = std::make_shared<storage::FaultyBackend>(inner);
            if (name == "c") inner = std::make_shared<SeenAsBackend>(inner, inner->id(), true);
            storage.counting = std::make_shared<storage::CountingBackend>(inner);
            storages.emplace(name, storage);
        }
        for (engine::Space* space : {space_.get(), elsewhere_.get()}) {
            engine::set_space_backend_factory(
                *space, [this](const storage::BackendConfig& config, unsigned account) {
                    return open(config, account);
                });
        }
        if (local_states) engine::set_space_pending_dir(*space_, *local_states);
    }
    MoveSpace(const MoveSpace&) = delete;
    MoveSpace& operator=(const MoveSpace&) = delete;

    [[nodiscard]] const engine::Space& space() const { return *space_; }

    // A disk named `name` on the buckets, with `files` files "/f{i}" of one chunk each.
    DiskId create(const std::string& name, const std::vector<std::string>& buckets,
                  std::size_t files, std::uint8_t data = 1, std::uint8_t parity = 0) {
        std::vector<storage::BackendConfig> configs;
        for (const std::string& b : buckets) configs.push_back(bucket(b));
        return create_on(name, configs, files, data, parity);
    }

    // The same on any of the space's storages.
    DiskId create_on(const std::string& name, const std::vector<storage::BackendConfig>& configs,
                     std::size_t files, std::uint8_t data, std::uint8_t parity) {
        auto disk = run_task(engine::create_disk_entry(*space_, name, configs, data, parity,
                                                       state::DiskMode::Cached));
        if (!disk) throw std::runtime_error(disk.error().message());
        const storage::UploadTarget target{disk->backends, data, parity};
        for (std::size_t i = 0; i < files; ++i) {
            const Bytes content = content_of(static_cast<std::uint32_t>(i));
            const auto key = disk->root_key->view();
            const storage::SealedChunk sealed = storage::seal_chunk(key, content);
            auto placed = run_task(storage::put_chunk_fragments(
                target, state::disk_id_text(disk->disk_id), sealed.ciphertext, sealed.id));
            if (!placed) throw std::runtime_error(placed.error().message());
            state::record_upload_placements(*disk, {{sealed.id, std::move(*placed)}});
            state::FileNode node{.chunks = {storage::make_chunk_ref(content.size(), sealed, key,
                                                                    disk->chunk_keys_masked)},
                                 .size = content.size(),
                                 .completo = true};
            if (!disk->fat.fat_update_node("/f" + std::to_string(i), std::move(node)))
                throw std::runtime_error("file not written");
        }
        if (!run_task(engine::save_disk_state(*disk))) throw std::runtime_error("not saved");
        return disk->disk_id;
    }

    // Whether every file of the disk reads back as written, through a fresh opening.
    [[nodiscard]] bool reads_back(const std::string& name, std::size_t files) const {
        return reads_back_in(*space_, name, files);
    }

    // The same on the other device.
    [[nodiscard]] bool reads_back_elsewhere(const std::string& name, std::size_t files) const {
        return reads_back_in(*elsewhere_, name, files);
    }

    [[nodiscard]] std::vector<state::DiskEntry> catalog() const {
        auto entries = run_task(state::load_disk_catalog(space_->records()));
        if (!entries) throw std::runtime_error(entries.error().message());
        return std::move(*entries);
    }

    // The objects a storage holds under the disk's fragment prefix.
    [[nodiscard]] std::size_t objects(const std::string& name, const DiskId& id) const {
        const auto& memory = name == "local" ? local : storages.at(name).memory;
        return run_task(memory->list("disks/" + state::disk_id_text(id) + "/obj/")).value().size();
    }

    [[nodiscard]] std::uint64_t calls(const std::string& name,
                                      storage::BackendOperation operation) const {
        return storages.at(name).counting->calls(operation);
    }

    // Rewrites the catalog as format 2, which cannot record a move.
    void downgrade_catalog() {
        const auto entries = catalog();
        const Bytes plaintext =
            state::encode_catalog_entries_v2(state::disk_entries_to_v2(entries));
        const crypto::Digest key =
            crypto::keyed_hash(master_key->view(), crypto::labels::kDiskCatalog);
        const crypto::SealedBlob blob = crypto::aead_seal_committed(
            key, crypto::content_nonce(plaintext),
            crypto::build_sealed_aad(crypto::labels::kDiskCatalog, 2), plaintext);
        if (!run_task(store->put(state::kCatalogObject, crypto::encode_sealed_blob(2, blob))))
            throw std::runtime_error("catalog not written");
    }

    std::shared_ptr<const crypto::LockedKey> master_key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::MemoryBackend> local =
        std::make_shared<storage::MemoryBackend>("local");
    std::map<std::string, Storage> storages;

  private:
    static bool reads_back_in(const engine::Space& space, const std::string& name,
                              std::size_t files) {
        auto disk = run_task(engine::open_existing_disk(space, name));
        if (!disk) return false;
        for (std::size_t i = 0; i < files; ++i) {
            const auto node = disk->fat.resolve_path_node("/f" + std::to_string(i));
            if (!node) return false;
            const storage::ChunkRef& chunk = (*node)->chunks.at(0);
            const auto placement = disk->placement.find(chunk.id);
            if (placement == disk->placement.end()) return false;
            const auto sealed =
                run_task(storage::get_chunk_fragments(disk->backends, placement->second));
            if (!sealed) return false;
            const crypto::SymKey key =
                storage::chunk_ref_key(chunk, disk->root_key->view(), disk->chunk_keys_masked);
            const auto plain = storage::open_chunk(key, *sealed, chunk.commitment, chunk.nonce);
            if (!plain || *plain != content_of(static_cast<std::uint32_t>(i))) return false;
        }
        return true;
    }

    storage::Result<std::shared_ptr<storage::StorageBackend>> open(
        const storage::BackendConfig& config, unsigned account) const {
        const auto* s3 = std::get_if<storage::config::S3>(&config);
        const auto* gdrive = std::get_if<storage::config::Gdrive>(&config);
        const auto found = s3       ? storages.find(s3->bucket)
                           : gdrive ? storages.find(gdrive->refresh_token)
                                    : storages.end();
        if (found == storages.end())
            return std::unexpected(storage::StorageError::backend("supporto sconosciuto"));
        if (!gdrive) return std::shared_ptr<storage::StorageBackend>(found->second.counting);
        auto named = state::open_backend(state::BackendOpener{}, config, account);
        if (!named) return std::unexpected(std::move(named.error()));
        return std::make_shared<SeenAsBackend>(found->second.counting, (*named)->id(), false);
    }

    std::shared_ptr<engine::Space> space_;
    std::shared_ptr<engine::Space> elsewhere_;
};

// Every (done, total) a job reported, and an action to run on one of them.
struct ProgressLog {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::function<void(std::uint64_t, std::uint64_t)> on_report;

    state::ProgressCallback callback() {
        return [this](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            if (on_report) on_report(done, total);
        };
    }
};

}  // namespace velmora::transfer::testing
