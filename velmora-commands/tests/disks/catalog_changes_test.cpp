// Changes of one space's catalog made at the same time by different commands and the reclaim.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/storage/forwarding_store.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::catalog_changes_test {
namespace {

// A store whose reads of the catalog wait while its gate is closed.
class GatedCatalogStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (key == state::kCatalogObject) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        co_return co_await ForwardingStore::get(key);
    }

    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
        held_ = 0;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Until `count` reads have come to the gate since it closed.
    void wait_for_reads(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;  // guarded by mutex_
    int held_ = 0;      // guarded by mutex_
};

// Built before the fixture, which puts the gate in front of its store.
struct GateHolder {
    std::shared_ptr<GatedCatalogStore> gate;
};

class CatalogChangesTest : protected GateHolder, public testing::DiskCatalogTest {
  protected:
    CatalogChangesTest()
        : DiskCatalogTest([&gate = gate](std::shared_ptr<storage::BlobStore> inner) {
              gate = std::make_shared<GatedCatalogStore>(std::move(inner));
              return gate;
          }) {}
};

TEST_F(CatalogChangesTest, ChangesHeldAtTheirCatalogReadsAllLand) {
    const state::DiskEntry purged = testing::sample_catalog()[2];
    auto backends = engine::disk_backends_with_move_target(*space, purged);
    ASSERT_TRUE(backends);
    boost::asio::thread_pool pool(4);
    const auto spawn = [&](Task<std::expected<void, std::string>> task) {
        return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
    };

    gate->close();
    auto renamed = spawn(rename_disk(*state, {.name = "A", .space = "local", .new_name = "A2"}));
    auto created = spawn(create_disk(*state, "N"));
    auto deleted = spawn(delete_disk(*state, "D", "local"));
    auto reclaimed = boost::asio::co_spawn(
        pool, app::reclaim_task(state, "local", purged.id, std::move(backends->backends), false),
        boost::asio::use_future);
    // The creation's first look and one change under the catalog lock; give the others the
    // time to come as far as they can.
    gate->wait_for_reads(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->open();

    using Answer = std::expected<void, std::string>;
    EXPECT_EQ(renamed.get(), Answer{});
    EXPECT_EQ(created.get(), Answer{});
    EXPECT_EQ(deleted.get(), Answer{});
    reclaimed.get();

    const auto entries = catalog();
    std::vector<std::string> names;
    for (const state::DiskEntry& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A2", "B", "C", "C", "D", "S", "N"}));
    EXPECT_TRUE(entries[4].deleted_at);
    EXPECT_FALSE(entries[6].deleted_at);
}

}  // namespace
}  // namespace velmora::commands::catalog_changes_test
