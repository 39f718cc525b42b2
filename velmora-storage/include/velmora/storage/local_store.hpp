#pragma once
// LocalStore: the record store of a space kept in a local folder, over the StorageBackend of
// that folder (the space's LocalBackend, built beside it by the creator); get is the back end's
// get, results unchanged. Over a LocalBackend, put and put_checkpoint are its put_durably: a
// record is stored whole, flushed and renamed into place, its folder flushed, so the state,
// journal, catalog and every other record survive a power loss once their put answered (over
// any other back end they are its put); put_new is its put_new_durably, the record written at
// its new name at once, flushed with its folder. No versions are kept:
// history is empty and get_at is Unsupported. Over a LocalBackend, version_tag is its tag of
// the record's file; over any other back end (a test's fake or fault wrapper) there is none.
//
// The local account record "account" and its copy "account.bak" are never deleted: remove
// refuses them, and remove_prefix and remove_prefix_secure refuse a prefix that could take
// either (the guard and its texts are reserved_keys.hpp's). Each refusal is a Backend error
// raised before the back end is called; every other key goes to the back end, which applies
// its own key rule.
//
// No state besides the shared back end; no locks. One handle serves concurrent operations.

#include <memory>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

class LocalStore final : public BlobStore {
  public:
    explicit LocalStore(std::shared_ptr<LocalBackend> folder)
        : backend_(folder), folder_(std::move(folder)) {}
    explicit LocalStore(std::shared_ptr<StorageBackend> backend) : backend_(std::move(backend)) {}

    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<void>> put_new(std::string_view key, std::span<const std::uint8_t> bytes) override;
    // reserved_key_refusal for a reserved key.
    Task<Result<void>> remove(std::string_view key) override;
    // reserved_prefix_refusal("remove_prefix", ...) for a prefix that could take a reserved key.
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    // The same test, with "remove_prefix_secure" in the text; then the back end's zero overwrite.
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;
    Task<Result<std::optional<VersionTag>>> version_tag(std::string_view key) override;
    // Over a local folder; a store over another back end may wait on the network.
    [[nodiscard]] bool is_local() const override { return folder_ != nullptr; }
    [[nodiscard]] bool gives_version_tags() const override;

  private:
    std::shared_ptr<StorageBackend> backend_;
    std::shared_ptr<const LocalBackend> folder_;  // backend_ itself when it is a local folder
};

}  // namespace velmora::storage
