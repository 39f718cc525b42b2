/*
 * Wraps a storage back end and makes chosen calls fail, wait, hang or return altered bytes. Each
 * override asks next_fault which fault applies, which also advances that operation's call count,
 * and passes the answer to under_fault with a lambda that makes the wrapped call. under_fault then
 * decides whether that call runs, and whether the effect comes before or after it. The fault lists
 * and call counts are kept per operation under one mutex, while the count of cancelled waits is
 * atomic because coroutines update it outside that lock.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <type_traits>
#include <velmora/storage/faulty_backend.hpp>

namespace velmora::storage {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The enumerator's value indexes both faults_ and calls_, so a new operation needs an entry in
// each.
std::size_t slot(BackendOperation operation) {
    return static_cast<std::size_t>(operation);
}

// Used only inside assert, which disappears under NDEBUG; hence the attribute, here and on is_put.
[[maybe_unused]] bool is_get(BackendOperation operation) {
    return operation == BackendOperation::Get || operation == BackendOperation::GetWithHint;
}

[[maybe_unused]] bool is_put(BackendOperation operation) {
    return operation == BackendOperation::Put || operation == BackendOperation::PutReturningId;
}

// Waits the duration, or forever without one; false when the awaiting task was cancelled.
Task<bool> wait_unless_cancelled(std::optional<std::chrono::nanoseconds> duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    if (duration) {
        timer.expires_after(*duration);
    } else {
        // A deadline at the end of the clock's range does not come in practice, so only
        // cancellation ends this wait.
        timer.expires_at(boost::asio::steady_timer::time_point::max());
    }
    // as_tuple hands the error back as a value; plain use_awaitable would throw on cancellation
    // instead of letting this return false.
    const auto [error] =
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !error;
}

// Runs one call under its fault; `forward` makes the wrapped back end's task.
template <class T, class Forward>
Task<Result<T>> under_fault(std::optional<Fault> fault, Forward forward,
                            std::atomic<std::uint64_t>& cancellations) {
    // The wrapped task is made only when `forward` is called, so Fail and RefuseSpace leave the
    // wrapped back end untouched. `forward` is held by value in the coroutine, but `cancellations`
    // is a reference and must outlive the task.
    if (!fault) co_return co_await forward();
    switch (fault->kind) {
        case FaultKind::Fail:
            co_return std::unexpected(fault->error);
        case FaultKind::RefuseSpace:
            co_return std::unexpected(StorageError::backend("spazio esaurito sul supporto"));
        case FaultKind::Delay:
        case FaultKind::Hang: {
            std::optional<std::chrono::nanoseconds> duration;
            // Hang leaves the duration empty, which wait_unless_cancelled takes as waiting
            // forever.
            if (fault->kind == FaultKind::Delay) duration = fault->duration;
            if (!co_await wait_unless_cancelled(duration)) {
                // Counts only cancellations that cut short an injected wait, not those that arrive
                // while the wrapped call is running.
                cancellations.fetch_add(1);
                co_return std::unexpected(StorageError::backend("operazione annullata"));
            }
            co_return co_await forward();
        }
        case FaultKind::CorruptByte: {
            Result<T> result = co_await forward();
            if constexpr (std::is_same_v<T, Bytes>) {
                // The offset wraps to the size, so offset 10 in a 4-byte result flips the lowest
                // bit of byte 2. An empty result is left alone, which also avoids a remainder by
                // zero.
                if (result && !result->empty()) (*result)[fault->offset % result->size()] ^= 0x01;
            }
            co_return result;
        }
    }
    co_return co_await forward();
}

}  // namespace

// Like the other factories, it leaves the call window at its defaults; after() and times() narrow
// it on a copy.
Fault Fault::fail(StorageError error) {
    Fault fault;
    fault.kind = FaultKind::Fail;
    fault.error = std::move(error);
    return fault;
}

Fault Fault::delay(std::chrono::nanoseconds duration) {
    Fault fault;
    fault.kind = FaultKind::Delay;
    fault.duration = duration;
    return fault;
}

Fault Fault::hang() {
    Fault fault;
    fault.kind = FaultKind::Hang;
    return fault;
}

Fault Fault::corrupt_byte(std::size_t offset) {
    Fault fault;
    fault.kind = FaultKind::CorruptByte;
    fault.offset = offset;
    return fault;
}

Fault Fault::refuse_space() {
    Fault fault;
    fault.kind = FaultKind::RefuseSpace;
    return fault;
}

// Returns a changed copy, so calls chain: fail(error).after(2).times(1) hits the third call and no
// other.
Fault Fault::after(std::uint64_t calls) const {
    Fault fault = *this;
    fault.skipped_calls = calls;
    return fault;
}

// The hits are counted from the end of the skipped calls. Without this limit the fault keeps
// applying once it has begun.
Fault Fault::times(std::uint64_t calls) const {
    Fault fault = *this;
    fault.hit_calls = calls;
    return fault;
}

void FaultyBackend::add_fault(BackendOperation operation, Fault fault) {
    // Only reads return bytes to corrupt, and only writes can run out of space. As asserts, these
    // checks exist in debug builds alone.
    assert(fault.kind != FaultKind::CorruptByte || is_get(operation));
    assert(fault.kind != FaultKind::RefuseSpace || is_put(operation));
    const std::scoped_lock lock(mutex_);
    faults_[slot(operation)].push_back(std::move(fault));
}

void FaultyBackend::clear_faults() {
    const std::scoped_lock lock(mutex_);
    // The call counts are kept, so a fault added afterwards with after(2) still counts calls made
    // before the clearing.
    for (std::vector<Fault>& faults : faults_) faults.clear();
}

std::optional<Fault> FaultyBackend::next_fault(BackendOperation operation) {
    const std::scoped_lock lock(mutex_);
    // Calls that meet no fault are counted too, and the first call is number 1.
    const std::uint64_t call = ++calls_[slot(operation)];
    // Faults are tried in the order they were added and the first whose window holds this call
    // wins. With 2 skipped and 1 hit, call 3 passes both tests (3 > 2 and 3 <= 2 + 1) and call 4
    // fails the second.
    for (const Fault& fault : faults_[slot(operation)]) {
        const bool past_skipped = call > fault.skipped_calls;
        const bool within_hits = !fault.hit_calls || call <= fault.skipped_calls + *fault.hit_calls;
        if (past_skipped && within_hits) return fault;
    }
    return std::nullopt;
}

Task<Result<void>> FaultyBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    // This is no coroutine itself, so the fault is picked when put is called, not when its task is
    // awaited. The lambda keeps `key` and `bytes` as views, whose storage must last until the task
    // ends. The qualified call is needed because a plain put would come back to this override.
    return under_fault<void>(
        next_fault(BackendOperation::Put),
        [this, key, bytes] { return ForwardingBackend::put(key, bytes); }, cancellations_);
}

Task<Result<std::optional<std::string>>> FaultyBackend::put_returning_id(
    std::string_view key, std::span<const std::uint8_t> bytes) {
    return under_fault<std::optional<std::string>>(
        next_fault(BackendOperation::PutReturningId),
        [this, key, bytes] { return ForwardingBackend::put_returning_id(key, bytes); },
        cancellations_);
}

Task<Result<Bytes>> FaultyBackend::get(std::string_view key) {
    return under_fault<Bytes>(
        next_fault(BackendOperation::Get), [this, key] { return ForwardingBackend::get(key); },
        cancellations_);
}

Task<Result<Bytes>> FaultyBackend::get_with_hint(std::string_view key,
                                                 std::optional<std::string_view> hint) {
    // Counted apart from plain get, so a fault set on Get does not touch reads with a hint.
    return under_fault<Bytes>(
        next_fault(BackendOperation::GetWithHint),
        [this, key, hint] { return ForwardingBackend::get_with_hint(key, hint); }, cancellations_);
}

Task<Result<void>> FaultyBackend::remove(std::string_view key) {
    return under_fault<void>(
        next_fault(BackendOperation::Remove),
        [this, key] { return ForwardingBackend::remove(key); }, cancellations_);
}

Task<Result<QuotaInfo>> FaultyBackend::quota() {
    return under_fault<QuotaInfo>(
        next_fault(BackendOperation::Quota), [this] { return ForwardingBackend::quota(); },
        cancellations_);
}

Task<Result<std::vector<std::string>>> FaultyBackend::list(std::string_view prefix) {
    return under_fault<std::vector<std::string>>(
        next_fault(BackendOperation::List),
        [this, prefix] { return ForwardingBackend::list(prefix); }, cancellations_);
}

Task<Result<void>> FaultyBackend::remove_prefix(std::string_view prefix) {
    return under_fault<void>(
        next_fault(BackendOperation::RemovePrefix),
        [this, prefix] { return ForwardingBackend::remove_prefix(prefix); }, cancellations_);
}

Task<Result<void>> FaultyBackend::remove_prefix_secure(std::string_view prefix) {
    // Has its own count and fault list, separate from those of remove_prefix.
    return under_fault<void>(
        next_fault(BackendOperation::RemovePrefixSecure),
        [this, prefix] { return ForwardingBackend::remove_prefix_secure(prefix); }, cancellations_);
}

}  // namespace velmora::storage
