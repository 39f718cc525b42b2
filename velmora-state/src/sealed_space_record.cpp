/*
 * Reads and writes one sealed record in a blob store. Reading fetches the container, parses its
 * header, decodes the blob and opens it, and each stage turns its failure into its own kind of
 * CoreError; writing runs the same steps the other way. Both are coroutines that take views and
 * references, so the caller must keep the store, keys, label and plaintext alive until the task
 * ends.
 */
#include "sealed_space_record.hpp"

#include <utility>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/state/secret_wipe.hpp>

namespace velmora::state {

namespace {

// keyed_hash(master key, label), overwritten with zeros when it goes out of scope.
class RecordKey {
  public:
    RecordKey(crypto::KeyView master_key, std::string_view label)
        : bytes_(crypto::keyed_hash(master_key, label)) {}
    ~RecordKey() { wipe(bytes_); }
    // Without copies or moves the key bytes stay in one place, which the destructor wipes. A view
    // is valid only while its RecordKey lives.
    RecordKey(const RecordKey&) = delete;
    RecordKey& operator=(const RecordKey&) = delete;

    [[nodiscard]] crypto::KeyView view() const { return bytes_; }

  private:
    crypto::Digest bytes_;
};

}  // namespace

Task<std::expected<std::optional<OpenedRecord>, CoreError>> read_sealed_record(
    storage::BlobStore& store, std::string_view key, crypto::KeyView master_key,
    std::string_view label) {
    auto stored = co_await store.get(key);
    if (!stored) {
        // A missing record is a success with an empty optional, so callers can tell it from a
        // store that failed.
        if (stored.error().kind == storage::StorageErrorKind::NotFound) {
            co_return std::optional<OpenedRecord>{};
        }
        co_return std::unexpected(CoreError::from_storage(std::move(stored.error())));
    }
    const auto container = crypto::parse_sealed_header(*stored);
    if (!container) {
        co_return std::unexpected(CoreError::from_header(container.error()));
    }
    const auto blob = crypto::visit_sealed_blob(container->body);
    if (!blob) {
        co_return std::unexpected(CoreError::from_encoding(blob.error()));
    }
    const RecordKey record_key(master_key, label);
    // The version read from the header goes into the associated data, so a header whose version
    // was changed makes the opening fail. Whether the version is an acceptable one is left to the
    // caller, who gets it with the plaintext.
    auto plaintext = crypto::aead_open_committed(
        record_key.view(), *blob, crypto::build_sealed_aad(label, container->version));
    if (!plaintext) {
        co_return std::unexpected(CoreError::from_crypto(plaintext.error()));
    }
    co_return OpenedRecord{.version = container->version, .plaintext = std::move(*plaintext)};
}

Task<std::expected<void, CoreError>> write_sealed_record(
    storage::BlobStore& store, std::string_view key, crypto::KeyView master_key,
    std::string_view label, std::uint16_t version, std::span<const std::uint8_t> plaintext) {
    // The lambda ends the life of the derived key before the coroutine suspends on the put, so the
    // key is already wiped while the store is working.
    const std::vector<std::uint8_t> sealed = [&] {
        const RecordKey record_key(master_key, label);
        const crypto::SealedBlob blob =
            crypto::aead_seal_committed(record_key.view(), crypto::content_nonce(plaintext),
                                        crypto::build_sealed_aad(label, version), plaintext);
        return crypto::encode_sealed_blob(version, blob);
    }();
    auto put = co_await store.put(key, sealed);
    if (!put) {
        co_return std::unexpected(CoreError::from_storage(std::move(put.error())));
    }
    co_return std::expected<void, CoreError>{};
}

}  // namespace velmora::state
