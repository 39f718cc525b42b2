#pragma once
// A record store over another whose reads or writes of some keys fail with one error, for the
// tests of what a single unreachable or refused record does to a larger operation. Every other
// call goes to the inner store unchanged. Not for concurrent use.

#include <cstdint>
#include <memory>
#include <string>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/blob_store_operation.hpp>

namespace velmora::engine::testing {

class KeyFailingStore final : public storage::BlobStore {
  public:
    // Get or Put of the keys that end with `suffix` fail with `error`, after the first
    // `passing` such calls.
    KeyFailingStore(std::shared_ptr<storage::BlobStore> inner, storage::BlobStoreOperation op,
                    std::string suffix, storage::StorageError error, std::uint64_t passing = 0)
        : inner_(std::move(inner)),
          op_(op),
          suffix_(std::move(suffix)),
          error_(std::move(error)),
          passing_(passing) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (hits(storage::BlobStoreOperation::Get, key)) co_return std::unexpected(error_);
        co_return co_await inner_->get(key);
    }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (hits(storage::BlobStoreOperation::Put, key)) co_return std::unexpected(error_);
        co_return co_await inner_->put(key, bytes);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        co_return co_await inner_->remove(key);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        co_return co_await inner_->remove_prefix(prefix);
    }

  private:
    bool hits(storage::BlobStoreOperation op, std::string_view key) {
        if (op != op_ || !key.ends_with(suffix_)) return false;
        if (passing_ == 0) return true;
        --passing_;
        return false;
    }

    std::shared_ptr<storage::BlobStore> inner_;
    storage::BlobStoreOperation op_;
    std::string suffix_;
    storage::StorageError error_;
    std::uint64_t passing_;
};

}  // namespace velmora::engine::testing
