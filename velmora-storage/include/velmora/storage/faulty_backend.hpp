#pragma once
// FaultyBackend: wraps a back end and makes chosen calls misbehave, for tests of the layers
// above: fail with a given error, answer late, never answer until cancelled, return a damaged
// byte, refuse space. Calls that no fault hits go to the wrapped back end unchanged.
//
// Faults are set per operation (BackendOperation: the operation as the caller called it) and
// tried in the order added; the first whose window holds the call hits it. A window counts the
// operation's calls from 1: after(n) lets the first n through, times(n) hits n calls at most.
//
// Delays and hangs wait on an Asio steady_timer of the awaiting task's executor, so they see
// the task's cancellation: a cancelled wait ends the call with Backend "operazione annullata"
// and is counted in cancellations().
//
// Thread-safe: one mutex guards the faults and call counts; the wrapped back end must be safe
// on its own. Faults are meant to be set before the calls they target start.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <velmora/storage/backend_operation.hpp>
#include <velmora/storage/forwarding_backend.hpp>

namespace velmora::storage {

enum class FaultKind : std::uint8_t {
    Fail,         // the carried error, without calling the wrapped back end
    Delay,        // waits the carried duration, then calls the wrapped back end
    Hang,         // waits until cancelled
    CorruptByte,  // flips the byte at the offset (modulo the length) of what a get returns
    RefuseSpace,  // a put fails with Backend "spazio esaurito sul supporto"
};

struct Fault {
    FaultKind kind = FaultKind::Fail;
    StorageError error;                   // Fail
    std::chrono::nanoseconds duration{};  // Delay
    std::size_t offset = 0;               // CorruptByte
    std::uint64_t skipped_calls = 0;
    std::optional<std::uint64_t> hit_calls;  // none: every call after the skipped ones

    [[nodiscard]] static Fault fail(StorageError error);
    [[nodiscard]] static Fault delay(std::chrono::nanoseconds duration);
    [[nodiscard]] static Fault hang();
    // Only for Get and GetWithHint.
    [[nodiscard]] static Fault corrupt_byte(std::size_t offset);
    // Only for Put and PutReturningId.
    [[nodiscard]] static Fault refuse_space();

    [[nodiscard]] Fault after(std::uint64_t calls) const;
    [[nodiscard]] Fault times(std::uint64_t calls) const;
};

class FaultyBackend final : public ForwardingBackend {
  public:
    explicit FaultyBackend(std::shared_ptr<StorageBackend> inner)
        : ForwardingBackend(std::move(inner)) {}

    void add_fault(BackendOperation operation, Fault fault);
    void clear_faults();
    // Calls that a delay or a hang held when their task was cancelled.
    [[nodiscard]] std::uint64_t cancellations() const { return cancellations_.load(); }

    Task<Result<void>> put(std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override;
    Task<Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    Task<Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override;
    Task<Result<void>> remove(std::string_view key) override;
    Task<Result<QuotaInfo>> quota() override;
    Task<Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<Result<void>> remove_prefix(std::string_view prefix) override;
    Task<Result<void>> remove_prefix_secure(std::string_view prefix) override;

  private:
    // Counts the call and picks the fault that hits it.
    std::optional<Fault> next_fault(BackendOperation operation);

    mutable std::mutex mutex_;
    std::array<std::vector<Fault>, kBackendOperationCount> faults_;  // guarded by mutex_
    std::array<std::uint64_t, kBackendOperationCount> calls_{};      // guarded by mutex_
    std::atomic<std::uint64_t> cancellations_{0};
};

}  // namespace velmora::storage
