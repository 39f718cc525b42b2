/*
 * Asks the back ends used by a space's disks how much room they have left. The catalog gives the
 * disks, their back ends are gathered once per id, and the quota requests run through a bounded
 * stream that collects one row each. An unreadable catalog fails the whole call, but a back end
 * that reports an error or stays silent still gets a row, without a figure.
 */
#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/space_usage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::engine {

namespace {

std::optional<std::uint64_t> free_bytes(const storage::Result<storage::QuotaInfo>& quota) {
    if (!quota) {
        return std::nullopt;
    }
    if (quota->free) {
        return quota->free;
    }
    if (quota->used && quota->total) {
        // Capping the used amount keeps the unsigned subtraction from wrapping: 120 used of 100
        // gives 0 free.
        return *quota->total - std::min(*quota->used, *quota->total);
    }
    return std::nullopt;
}

using Backends = std::vector<std::shared_ptr<storage::StorageBackend>>;

bool listed(const Backends& backends, const std::string& id) {
    return std::ranges::any_of(backends, [&](const auto& backend) { return backend->id() == id; });
}

// Every distinct back end of the listed disks, in the order first met.
Backends distinct_backends(const Space& space, const std::vector<state::DiskEntry>& entries) {
    Backends distinct;
    for (const state::DiskEntry& entry : entries) {
        const auto backends = disk_backends(space, entry);
        // A disk whose back ends cannot be opened is passed over, so the others are still
        // reported.
        if (!backends) continue;
        for (const auto& backend : *backends) {
            if (!listed(distinct, backend->id())) distinct.push_back(backend);
        }
    }
    return distinct;
}

// The back end's free bytes, none when it does not answer within the time limit.
Task<BackendUsage> usage_of(std::shared_ptr<storage::StorageBackend> backend,
                            std::chrono::milliseconds time_limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The clock starts when this task begins to run, so time spent waiting for a turn does not
    // count and the whole call may last longer than one limit.
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, time_limit);
    // Whichever succeeds first cancels the other; index 0 is the quota answer, index 1 the timer.
    auto answer = co_await (backend->quota() || limit.async_wait(boost::asio::use_awaitable));
    BackendUsage usage{.id = backend->id(), .free = std::nullopt};
    if (answer.index() == 0) usage.free = free_bytes(std::get<0>(answer));
    co_return usage;
}

}  // namespace

Task<std::expected<std::vector<BackendUsage>, state::CoreError>> space_usage(
    const Space& space, std::chrono::milliseconds time_limit) {
    const auto entries = co_await state::load_active_disk_entries(space.records());
    if (!entries) {
        co_return std::unexpected(entries.error());
    }
    Backends backends = distinct_backends(space, *entries);
    std::size_t next = 0;
    std::vector<BackendUsage> rows;
    // Source and sink refer to locals of this coroutine, which stay alive because the stream is
    // awaited to its end.
    TaskSource<BackendUsage> source = [&]() -> std::optional<Task<BackendUsage>> {
        if (next == backends.size()) return std::nullopt;
        return usage_of(backends[next++], time_limit);
    };
    ResultSink<BackendUsage> sink = [&](BackendUsage usage) {
        rows.push_back(std::move(usage));
        return true;
    };
    co_await stream_in_order<BackendUsage>(std::move(source), kQuotaAsksInFlight, std::move(sink));
    co_return rows;
}

}  // namespace velmora::engine
