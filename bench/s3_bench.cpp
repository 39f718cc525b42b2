// Throughput of the S3 back end against a moto_server on loopback that the benchmark starts
// and stops itself: PutObject and GetObject of 4 MiB objects, 16 requests in flight, with and
// without Object Lock. moto does the store's side in Python, so the figures bound the back
// end's own cost (signing, hashing, the HTTP client) from below. Prints figures; never fails
// on a time.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/s3/testing/moto_server.hpp>

namespace {

namespace s3 = velmora::s3;
namespace storage = velmora::storage;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kObjectSize = 4u << 20;
constexpr int kObjects = 64;
constexpr int kInFlight = 16;

std::string key_of(int index) {
    return "disks/bench/obj/" + std::to_string(index);
}

// Runs operation(index) for every object, kInFlight at a time; the seconds taken, or a
// negative figure when an operation failed.
template <class Operation>
double timed_in_flight(Operation operation) {
    boost::asio::io_context io;
    int next = 0;
    std::atomic<bool> failed{false};
    const Clock::time_point start = Clock::now();
    for (int lane = 0; lane < kInFlight; ++lane) {
        boost::asio::co_spawn(
            io,
            [&]() -> velmora::Task<void> {
                while (next < kObjects) {
                    const int index = next++;
                    const bool done = co_await operation(index);
                    if (!done) failed = true;
                }
            },
            [](std::exception_ptr) {});
    }
    io.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : seconds;
}

void report(const char* what, double seconds) {
    if (seconds < 0) {
        std::printf("%-36s failed\n", what);
        return;
    }
    const double megabytes = double(kObjects) * kObjectSize / 1e6;
    std::printf("%-36s %8.1f MB/s  (%d x 4 MiB in %.2f s)\n", what, megabytes / seconds, kObjects,
                seconds);
}

void measure(const char* label, const std::shared_ptr<s3::S3Backend>& backend,
             const std::vector<std::vector<std::uint8_t>>& objects) {
    const double put_seconds = timed_in_flight([&](int index) -> velmora::Task<bool> {
        const storage::Result<void> stored = co_await backend->put(key_of(index), objects[index]);
        co_return stored.has_value();
    });
    report((std::string("put ") + label).c_str(), put_seconds);
    const double get_seconds = timed_in_flight([&](int index) -> velmora::Task<bool> {
        const storage::Result<std::vector<std::uint8_t>> read =
            co_await backend->get(key_of(index));
        co_return read.has_value() && *read == objects[index];
    });
    report((std::string("get ") + label).c_str(), get_seconds);
}

}  // namespace

int main() {
    auto started = s3::testing::MotoServer::start();
    if (!started) {
        std::fprintf(stderr, "bench-s3: %s\n", started.error().c_str());
        return 1;
    }
    s3::testing::MotoServer& moto = **started;
    const auto plain_bucket = moto.create_bucket("velmora-bench");
    const auto locked_bucket = moto.create_bucket("velmora-bench-lock", true);
    if (!plain_bucket || !locked_bucket) {
        std::fprintf(stderr, "bench-s3: cannot create the buckets\n");
        return 1;
    }
    const s3::Credentials credentials{"AKIABENCHEXAMPLE", "segreto-bench"};
    auto plain =
        s3::s3_backend_new("s3:bench", "velmora-bench", moto.endpoint(), "eu-south-1", credentials,
                           storage::kCloudRetryPolicy, std::chrono::seconds(10));
    auto locked = s3::s3_backend_new_locked("s3:bench-lock", "velmora-bench-lock", moto.endpoint(),
                                            "eu-south-1", credentials, storage::kCloudRetryPolicy,
                                            std::chrono::seconds(10), 1);
    if (!plain || !locked) {
        std::fprintf(stderr, "bench-s3: cannot open the back ends\n");
        return 1;
    }

    std::vector<std::vector<std::uint8_t>> objects(kObjects,
                                                   std::vector<std::uint8_t>(kObjectSize));
    for (auto& object : objects) velmora::crypto::random_bytes(object);

    std::printf("S3 back end on moto_server, loopback, %d requests in flight\n", kInFlight);
    measure("4 MiB", *plain, objects);
    measure("4 MiB, Object Lock", *locked, objects);
    return 0;
}
