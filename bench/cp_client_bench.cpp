// Account-service chunk store throughput against the fake service on loopback: ServerStore put
// and then get of objects of 64 KiB, 1 MiB and 4 MiB with 1, 8 and 32 in flight on one task
// runtime thread (object bytes per second, the best of three runs), and the time of one
// remove_prefix over 10,000 keys. Prints figures; never fails.

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>

namespace {

namespace cp = velmora::cp_client;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr std::size_t kBytesPerRun = std::size_t{64} << 20;
constexpr int kRounds = 3;
constexpr int kPrefixKeys = 10'000;

std::string key_of(int i) {
    return fmt::format("disks/bench/obj/{:05}", i);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one_object(i) for objects 0..count-1, in_flight at a time, on one runtime thread.
// Returns the seconds it took and how many objects succeeded.
template <class OneObject>
std::pair<double, int> run_objects(int count, int in_flight, OneObject one_object) {
    boost::asio::io_context io;
    int next = 0;
    int succeeded = 0;
    const auto worker = [&]() -> Task<void> {
        while (next < count) {
            const int i = next++;
            if (co_await one_object(i)) ++succeeded;
        }
    };
    const auto start = Clock::now();
    for (int w = 0; w < in_flight; ++w) boost::asio::co_spawn(io, worker(), boost::asio::detached);
    io.run();
    return {seconds_since(start), succeeded};
}

template <class OneObject>
void report(const char* what, std::size_t size, int count, int in_flight, OneObject one_object) {
    double best = 1e300;
    int succeeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto [seconds, ok] = run_objects(count, in_flight, one_object);
        best = std::min(best, seconds);
        succeeded = ok;
    }
    const double megabytes = static_cast<double>(size) * count / 1e6;
    fmt::print("velmora {} {:>4} KiB, {:>2} in flight: {:8.1f} MB/s ({}/{} riusciti)\n", what,
               size >> 10, in_flight, megabytes / best, succeeded, count);
}

// A signed-in client's chunk store on a fresh fake service; each measurement takes its own,
// since the fake keeps every request it receives.
struct SignedInStore {
    cp::testing::FakeAccountService service;
    std::shared_ptr<cp::CpClient> client = cp::cp_client_new(
        service.base_url(), velmora::crypto::LockedText(service.issue_token()));
    std::shared_ptr<cp::ServerStore> store = cp::server_store_new(*client);
};

void measure_transfers(std::size_t size, int in_flight) {
    SignedInStore signed_in;
    const std::vector<std::uint8_t> object(size, 0xa5);
    const int count = std::max(static_cast<int>(kBytesPerRun / size), in_flight);
    report("put", size, count, in_flight, [&](int i) -> Task<bool> {
        co_return static_cast<bool>(co_await signed_in.store->put(key_of(i), object));
    });
    report("get", size, count, in_flight, [&](int i) -> Task<bool> {
        const auto read = co_await signed_in.store->get(key_of(i));
        co_return read && read->size() == size;
    });
}

void measure_remove_prefix() {
    SignedInStore signed_in;
    for (int i = 0; i < kPrefixKeys; ++i) signed_in.service.put_chunk(key_of(i), "frammento");
    const auto [seconds, succeeded] = run_objects(1, 1, [&](int) -> Task<bool> {
        co_return static_cast<bool>(co_await signed_in.store->remove_prefix("disks/bench/"));
    });
    fmt::print("velmora remove_prefix di {} chiavi: {:.2f} s ({}; {} rimaste)\n", kPrefixKeys,
               seconds, succeeded == 1 ? "riuscito" : "fallito", signed_in.service.chunk_count());
}

}  // namespace

int main() {
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
        for (const int in_flight : {1, 8, 32}) measure_transfers(size, in_flight);
    }
    measure_remove_prefix();
    return 0;
}
