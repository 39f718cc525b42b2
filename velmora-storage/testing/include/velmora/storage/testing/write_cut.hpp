#pragma once
// A kill point for the tests of commands that write in several steps. One WriteCut counts the
// writes (puts, removals) that reach every record store and back end wrapped with it, in the
// order they are made; once cut_from(n) is called, the n-th write after it (from 0) and every
// later one fail with Backend "interrotto" without reaching the wrapped object, as if the
// process had been killed just before it. Reads always pass. heal() stands for the restart:
// every later write passes.
//
// Thread-safe: the count is atomic; the wrapped objects must be safe on their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/forwarding_store.hpp>

namespace velmora::storage::testing {

class WriteCut {
  public:
    // Set while no write runs.
    void cut_from(std::uint64_t more) { cut_at_ = writes_.load() + more; }
    // Counts one write; false when it falls at or after the cut.
    bool passes() {
        const std::uint64_t index = writes_.fetch_add(1);
        return healed_.load() || !cut_at_ || index < *cut_at_;
    }
    // Whether some write met the cut.
    [[nodiscard]] bool reached() const { return cut_at_ && writes_.load() > *cut_at_; }
    void heal() { healed_.store(true); }

    template <class T>
    static Task<Result<T>> refused() {
        co_return std::unexpected(StorageError::backend("interrotto"));
    }

  private:
    std::optional<std::uint64_t> cut_at_;
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<bool> healed_{false};
};

class CutStore final : public ForwardingStore {
  public:
    CutStore(std::shared_ptr<BlobStore> inner, std::shared_ptr<WriteCut> cut)
        : ForwardingStore(std::move(inner)), cut_(std::move(cut)) {}

    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingStore::put(key, bytes);
    }
    Task<Result<void>> put_checkpoint(std::string_view key,
                                      std::span<const std::uint8_t> bytes) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingStore::put_checkpoint(key, bytes);
    }
    Task<Result<void>> remove(std::string_view key) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingStore::remove(key);
    }
    Task<Result<void>> remove_prefix(std::string_view prefix) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingStore::remove_prefix(prefix);
    }
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingStore::remove_prefix_secure(prefix);
    }

  private:
    std::shared_ptr<WriteCut> cut_;
};

class CutBackend final : public ForwardingBackend {
  public:
    CutBackend(std::shared_ptr<StorageBackend> inner, std::shared_ptr<WriteCut> cut)
        : ForwardingBackend(std::move(inner)), cut_(std::move(cut)) {}

    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingBackend::put(key, bytes);
    }
    Task<Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        if (!cut_->passes()) return WriteCut::refused<std::optional<std::string>>();
        return ForwardingBackend::put_returning_id(key, bytes);
    }
    Task<Result<void>> remove(std::string_view key) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingBackend::remove(key);
    }
    Task<Result<void>> remove_prefix(std::string_view prefix) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingBackend::remove_prefix(prefix);
    }
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override {
        if (!cut_->passes()) return WriteCut::refused<void>();
        return ForwardingBackend::remove_prefix_secure(prefix);
    }

  private:
    std::shared_ptr<WriteCut> cut_;
};

}  // namespace velmora::storage::testing
