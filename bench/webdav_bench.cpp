// WebDAV back end throughput against a real server (Apache httpd with mod_dav, started here on
// loopback and stopped at the end): put and then get of 64 objects of 4 MiB, 16 in flight on
// one task runtime thread. Figures are object bytes per second, the best of three runs. Prints
// figures; never fails.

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
#include <velmora/storage/retry_policy.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>
#include <velmora/webdav/webdav_backend.hpp>

namespace {

namespace webdav = velmora::webdav;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr std::size_t kObjectSize = 4u << 20;
constexpr int kObjects = 64;
constexpr int kInFlight = 16;
constexpr int kRounds = 3;

std::string key_of(int i) {
    return fmt::format("disks/bench/obj/{:04}", i);
}

// Runs one_object(i) for every object, kInFlight at a time, on one runtime thread. Returns the
// seconds it took and how many objects succeeded.
template <class OneObject>
std::pair<double, int> run_objects(OneObject one_object) {
    boost::asio::io_context io;
    int next = 0;
    int succeeded = 0;
    const auto worker = [&]() -> Task<void> {
        while (next < kObjects) {
            const int i = next++;
            const bool ok = co_await one_object(i);
            if (ok) ++succeeded;
        }
    };
    const auto start = Clock::now();
    for (int w = 0; w < kInFlight; ++w) boost::asio::co_spawn(io, worker(), boost::asio::detached);
    io.run();
    return {std::chrono::duration<double>(Clock::now() - start).count(), succeeded};
}

template <class OneObject>
void report(const char* what, OneObject one_object) {
    double best = 1e300;
    int succeeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto [seconds, ok] = run_objects(one_object);
        best = std::min(best, seconds);
        succeeded = ok;
    }
    const double megabytes = static_cast<double>(kObjectSize) * kObjects / 1e6;
    fmt::print("webdav {}: {:.1f} MB/s ({} x 4 MiB, {} in flight, {}/{} riusciti)\n", what,
               megabytes / best, kObjects, kInFlight, succeeded, kObjects);
}

}  // namespace

int main() {
    auto server = webdav::testing::ApacheDavServer::start("bench", "bench");
    if (!server) {
        fmt::print(stderr, "webdav bench: server non avviato: {}\n", server.error());
        return 0;
    }
    const std::string url = (*server)->url();
    auto opened =
        webdav::webdav_backend_new("webdav:" + url, url, "bench", "bench",
                                   velmora::storage::kCloudRetryPolicy, std::chrono::seconds(30));
    if (!opened) {
        fmt::print(stderr, "webdav bench: {}\n", opened.error().message());
        return 0;
    }
    const std::shared_ptr<webdav::WebDavBackend> backend = *opened;
    std::vector<std::uint8_t> payload(kObjectSize);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    report("put", [&](int i) -> Task<bool> {
        const auto stored = co_await backend->put(key_of(i), payload);
        co_return stored.has_value();
    });
    report("get", [&](int i) -> Task<bool> {
        const auto read = co_await backend->get(key_of(i));
        co_return read.has_value() && read->size() == kObjectSize;
    });
    return 0;
}
