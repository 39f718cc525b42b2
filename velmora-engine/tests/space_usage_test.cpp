/*
 * Checks the free space reported for the storages that the active disks of a space use. The
 * fixture writes a catalog of disks, then usage() runs space_usage on a new space over the same
 * records, with back ends handed out by bucket name. Counting wrappers show which storages were
 * asked for their quota and how often. Other back ends fail, hang or wait, to show that one bad
 * storage costs only its own figure and that the questions overlap.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/engine/space_usage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "test_space.hpp"

namespace velmora::engine::space_usage_test {
namespace {

using state::testing::disk_entry;
using state::testing::TestSpace;
using storage::BackendOperation;
using storage::QuotaInfo;
using storage::testing::run_task;

// Back ends that the factory hands out by the bucket name of an S3 description.
struct Storages {
    // Shared with the factory's callers: a space gets the same object that a test holds, so the
    // test can read the call counts afterwards.
    std::map<std::string, std::shared_ptr<storage::CountingBackend>> by_bucket;

    std::shared_ptr<storage::CountingBackend> add(const std::string& bucket, QuotaInfo quota) {
        auto memory = std::make_shared<storage::MemoryBackend>("s3:" + bucket);
        memory->set_quota(quota);
        return by_bucket[bucket] = std::make_shared<storage::CountingBackend>(memory);
    }
    // Captures this, so the Storages must outlive the spaces given the factory. It looks the
    // bucket up at each call, and a bucket that was never added is an error, which makes a disk
    // listing it impossible to open.
    [[nodiscard]] state::BackendFactory factory() const {
        return [this](const storage::BackendConfig& config,
                      unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            const auto found = by_bucket.find(std::get<storage::config::S3>(config).bucket);
            if (found == by_bucket.end()) {
                return std::unexpected(storage::StorageError::backend("bucket sconosciuto"));
            }
            return found->second;
        };
    }
};

storage::BackendConfig bucket(std::string name) {
    return storage::config::S3{
        .endpoint = "", .region = "", .bucket = std::move(name), .access = "", .secret = ""};
}

state::DiskEntry disk_on(std::string name, std::uint8_t seed, std::vector<std::string> buckets) {
    state::DiskEntry entry = disk_entry(std::move(name), seed);
    for (std::string& b : buckets) entry.backends.push_back(bucket(std::move(b)));
    return entry;
}

class SpaceUsageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto memory = std::make_shared<storage::MemoryBackend>("local");
        // 10 - 4 leaves 6 free, the figure expected for "local" throughout these tests.
        memory->set_quota({.used = 4, .total = 10, .free = std::nullopt});
        default_backend_ = std::make_shared<storage::CountingBackend>(memory);
    }
    // Replaces the whole catalog rather than adding to it. A failed assertion here leaves only
    // this helper, and the test body goes on.
    void catalog(std::vector<state::DiskEntry> entries) {
        ASSERT_TRUE(run_task(state::update_disk_catalog(
            space_.records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            })));
    }
    // Over the fixture's records, with that factory.
    std::expected<std::vector<BackendUsage>, state::CoreError> usage(
        state::BackendFactory factory, std::chrono::milliseconds time_limit = kQuotaTimeLimit) {
        // A new space for each call, with the fixture's key and store so that it can read the
        // catalog written through space_. The default back end is shared too, so its call count
        // adds up across calls.
        Space space(space_.master_key, space_.store, default_backend_);
        set_space_backend_factory(space, std::move(factory));
        return run_task(space_usage(space, time_limit));
    }
    std::uint64_t quota_calls(const std::shared_ptr<storage::CountingBackend>& backend) const {
        return backend->calls(BackendOperation::Quota);
    }

    TestSpace space_;
    std::shared_ptr<storage::CountingBackend> default_backend_;
    Storages storages_;
};

TEST_F(SpaceUsageTest, SpaceWithoutActiveDisksAsksNoBackEnd) {
    // With no back ends listed, this disk would use the default one if it were active; deleted_at
    // takes it out of the count.
    state::DiskEntry trashed = disk_entry("cestinato", 1);
    trashed.deleted_at = 5;
    catalog({trashed});

    EXPECT_EQ(usage(storages_.factory()), std::vector<BackendUsage>{});
    EXPECT_EQ(quota_calls(default_backend_), 0u);
}

TEST_F(SpaceUsageTest, EachDistinctBackEndIsAskedOnce) {
    const auto a = storages_.add("a", {.used = 1, .total = 9, .free = std::nullopt});
    const auto b = storages_.add("b", {.used = std::nullopt, .total = std::nullopt, .free = 3});
    const auto trash_only = storages_.add("c", {});
    state::DiskEntry trashed = disk_on("cestinato", 9, {"c"});
    trashed.deleted_at = 5;
    // Results follow first appearance in the catalog: "uno" brings the default back end, "due"
    // brings "a" and then "b", and the rest repeat them, "quattro" in reverse order. The figures
    // are 10 - 4 = 6, 9 - 1 = 8 and the 3 that "b" states itself.
    catalog({disk_entry("uno", 1), disk_on("due", 2, {"a", "b"}), disk_entry("tre", 3),
             disk_on("quattro", 4, {"b", "a"}), disk_entry("cinque", 5), trashed});

    EXPECT_EQ(usage(storages_.factory()),
              (std::vector<BackendUsage>{{"local", 6}, {"s3:a", 8}, {"s3:b", 3}}));
    EXPECT_EQ(quota_calls(default_backend_), 1u);
    EXPECT_EQ(quota_calls(a), 1u);
    EXPECT_EQ(quota_calls(b), 1u);
    EXPECT_EQ(quota_calls(trash_only), 0u);
}

TEST_F(SpaceUsageTest, FreeBytesFromTheQuotaFigures) {
    struct Case {
        QuotaInfo quota;
        std::optional<std::uint64_t> free;
    };
    // A stated free figure wins: 7 is reported although 10 - 4 is 6. Otherwise it is total minus
    // used, held at 0 when 12 used of 10 would wrap the unsigned result. With no total there is no
    // figure, which is not the same as 0.
    const std::vector<Case> cases = {
        {{.used = 12, .total = 10, .free = std::nullopt}, 0},
        {{.used = 4, .total = 10, .free = std::nullopt}, 6},
        {{.used = 4, .total = 10, .free = 7}, 7},
        {{.used = std::nullopt, .total = std::nullopt, .free = std::nullopt}, std::nullopt},
        {{.used = 4, .total = std::nullopt, .free = std::nullopt}, std::nullopt},
    };
    std::vector<state::DiskEntry> entries;
    std::vector<BackendUsage> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "q" + std::to_string(i);
        storages_.add(name, cases[i].quota);
        entries.push_back(disk_on(name, static_cast<std::uint8_t>(i), {name}));
        expected.push_back({"s3:" + name, cases[i].free});
    }
    catalog(entries);

    EXPECT_EQ(usage(storages_.factory()), expected);
}

TEST_F(SpaceUsageTest, UnopenableDisksAreSkippedAndFailedQuotasHaveNoFigure) {
    auto failing = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("s3:rotto"));
    failing->add_fault(BackendOperation::Quota,
                       storage::Fault::fail(storage::StorageError::offline()));
    storages_.by_bucket["rotto"] = std::make_shared<storage::CountingBackend>(failing);
    // The bucket of "ignoto" is unknown to the factory, so that disk gives no row at all. "rotto"
    // opens and only its quota call fails, so its row stays, without a figure.
    catalog({disk_on("ignoto", 1, {"sconosciuto"}), disk_on("rotto", 2, {"rotto"}),
             disk_entry("locale", 3)});

    EXPECT_EQ(usage(storages_.factory()),
              (std::vector<BackendUsage>{{"s3:rotto", std::nullopt}, {"local", 6}}));
    // With an empty factory neither listed disk can open, and only the one on the default back end
    // is left.
    EXPECT_EQ(usage(state::BackendFactory{}), (std::vector<BackendUsage>{{"local", 6}}));
}

// A back end whose quota call waits a little, counting the calls that wait at once.
class OverlapCountingBackend final : public storage::ForwardingBackend {
  public:
    OverlapCountingBackend(std::shared_ptr<storage::StorageBackend> inner, std::size_t& waiting,
                           std::size_t& most_at_once)
        : ForwardingBackend(std::move(inner)), waiting_(waiting), most_at_once_(most_at_once) {}

    Task<storage::Result<QuotaInfo>> quota() override {
        // The count goes up before the call first suspends and includes the call itself, so one
        // call alone records 1. The references point to counters in the test that all these back
        // ends share.
        most_at_once_ = std::max(most_at_once_, ++waiting_);
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(5));
        // The suspension lets other quota calls start. Without it each call could finish before
        // the next began, and no overlap would show.
        co_await timer.async_wait(boost::asio::use_awaitable);
        --waiting_;
        co_return co_await ForwardingBackend::quota();
    }

  private:
    std::size_t& waiting_;
    std::size_t& most_at_once_;
};

TEST_F(SpaceUsageTest, TheStoragesAreAskedTogetherAndOneThatDoesNotAnswerHasNoFigure) {
    std::size_t waiting = 0;
    std::size_t most_at_once = 0;
    std::vector<state::DiskEntry> entries;
    std::vector<BackendUsage> expected;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "b" + std::to_string(i);
        auto memory = std::make_shared<storage::MemoryBackend>("s3:" + name);
        memory->set_quota({.used = std::nullopt, .total = std::nullopt, .free = 10u + i});
        auto counted = std::make_shared<OverlapCountingBackend>(memory, waiting, most_at_once);
        storages_.by_bucket[name] = std::make_shared<storage::CountingBackend>(counted);
        entries.push_back(disk_on(name, static_cast<std::uint8_t>(i), {name}));
        expected.push_back({"s3:" + name, 10u + i});
    }
    auto silent = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("s3:muto"));
    silent->add_fault(BackendOperation::Quota, storage::Fault::hang());
    storages_.by_bucket["muto"] = std::make_shared<storage::CountingBackend>(silent);
    // Placed second, so the expected list also checks that rows keep the catalog's order and that
    // a storage which never answers does not take away the figures of those after it.
    entries.insert(entries.begin() + 1, disk_on("muto", 9, {"muto"}));
    expected.insert(expected.begin() + 1, {"s3:muto", std::nullopt});
    catalog(entries);

    // 200 ms is far above the 5 ms that the other storages wait, so only the hanging one should
    // run out of time.
    EXPECT_EQ(usage(storages_.factory(), std::chrono::milliseconds(200)), expected);
    // Asks only for some overlap, not for all four calls waiting at once.
    EXPECT_GT(most_at_once, 1u);
}

TEST_F(SpaceUsageTest, CatalogFailureIsTheResult) {
    // The catalog read itself fails, so the call returns that error instead of an empty list,
    // which would look like a space without active disks.
    space_.memory->fail(storage::BlobStoreOperation::Get, storage::StorageError::offline());

    EXPECT_EQ(usage(storages_.factory()),
              std::unexpected(state::CoreError::from_storage(storage::StorageError::offline())));
    EXPECT_EQ(quota_calls(default_backend_), 0u);
}

}  // namespace
}  // namespace velmora::engine::space_usage_test
