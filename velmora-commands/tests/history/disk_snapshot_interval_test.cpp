/*
 * Runs the snapshot interval commands on a catalog held in memory, then reads that catalog back,
 * so a change to the wrong entry or to the order of the list shows up. The session and the tests
 * share one space, which is why catalog() sees what the commands wrote. Most tests run one command
 * at a time to its end; the race test puts a setter and a disk creation on a thread pool, where
 * the slow catalog write makes them overlap. The policy for the next mount is read as well, since
 * it must follow the stored interval.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <velmora/app/open_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/commands/disk_access/mount_snapshot_policy.hpp>
#include <velmora/commands/history/disk_snapshot_interval.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "../command_page.hpp"

namespace velmora::commands::disk_snapshot_interval_test {
namespace {

using storage::testing::run_task;
using Interval = std::expected<std::optional<std::uint64_t>, std::string>;
using SetAnswer = std::expected<void, std::string>;

// Catalog writes take a while, so two changes that did not wait for each other would both read
// the list before either wrote it.
class SlowCatalogStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        // The pause comes before the write, which widens the gap between a change's read of the
        // list and its write. It blocks the whole thread, not just this coroutine. Other keys are
        // written without delay.
        if (key == state::kCatalogObject)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        co_return co_await ForwardingStore::put(key, bytes);
    }
};

state::DiskEntry interval_entry(std::uint8_t id, std::string name) {
    state::DiskEntry entry;
    entry.id = DiskId{{id}};
    entry.name = std::move(name);
    entry.ec = {1, 0};
    return entry;
}

// The coroutine owns its copy of the name, but holds the space by reference, so the caller must
// keep the space alive until the result is ready.
Task<bool> create_disk_named(const engine::Space& space, std::string name) {
    const auto created = co_await engine::create_disk_entry(space, std::move(name), {}, 1, 0,
                                                            state::DiskMode::Cached);
    co_return created.has_value();
}

// The cloud space of an online session, in memory, whose catalog holds, in this order: "Doppio"
// in the disk trash with its own interval, a live "Doppio" without one, and "Cestinato" only in
// the disk trash.
class DiskSnapshotIntervalTest : public ::testing::Test {
  protected:
    DiskSnapshotIntervalTest() {
        state->session.session.cloud = app::CloudSession{.email = "utente@example.com",
                                                         .link_text = "collegato",
                                                         .space = space,
                                                         .client = nullptr,
                                                         .online = true};
        // The trashed "Doppio" stands before the live one on purpose: a lookup that took the first
        // match by name would read 7200 instead of no interval.
        std::vector<state::DiskEntry> entries = {interval_entry(1, "Doppio"),
                                                 interval_entry(2, "Doppio"),
                                                 interval_entry(3, "Cestinato")};
        entries[0].deleted_at = 1'700'000'000;
        entries[0].snapshot_interval_secs = 7200;
        entries[2].deleted_at = 1'700'000'100;
        entries[2].snapshot_interval_secs = 60;
        const auto written = run_task(state::update_disk_catalog(
            space->records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            }));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and so cannot
        // be used in a constructor.
        EXPECT_TRUE(written) << written.error().message();
    }

    std::vector<state::DiskEntry> catalog() {
        auto entries = run_task(state::load_disk_catalog(space->records()));
        EXPECT_TRUE(entries) << entries.error().message();
        return entries ? std::move(*entries) : std::vector<state::DiskEntry>{};
    }

    // Two levels of absence: the outer expected holds the error text, the inner optional is empty
    // when the command succeeds without an interval to report.
    Interval get(const std::string& name) {
        return run_task(disk_snapshot_interval(*state, "cloud", name));
    }
    SetAnswer set(const std::string& name, std::optional<std::uint64_t> secs) {
        return run_task(set_disk_snapshot_interval(*state, "cloud", name, secs));
    }

    // The order of these members matters: the space's initializer wraps store, so store must be
    // declared first. All of them are ready before the constructor's body puts the space into the
    // session.
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<const engine::Space> space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        std::make_shared<SlowCatalogStore>(store),
                        std::make_shared<storage::MemoryBackend>("local"));
    std::shared_ptr<app::AppState> state = app::new_app_state("config.json", app::Session{});
};

TEST_F(DiskSnapshotIntervalTest, BothCommandsUseTheLiveEntryOfTheName) {
    const auto before = catalog();
    EXPECT_EQ(get("Doppio"), Interval(std::nullopt));
    EXPECT_EQ(set("Doppio", 600), SetAnswer{});
    EXPECT_EQ(get("Doppio"), Interval(600));
    auto expected = before;
    // Only index 1, the live entry, may differ. Comparing the whole list also proves that the
    // trashed "Doppio" at index 0 still has its 7200.
    expected[1].snapshot_interval_secs = 600;
    EXPECT_EQ(catalog(), expected);
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

// Reading and setting treat a missing live entry differently: a read answers no interval, a set
// fails. "Cestinato" has 60 stored, so an empty answer shows that trashed entries are passed over.
TEST_F(DiskSnapshotIntervalTest, ANameOnlyInTheDiskTrashReadsNullAndIsNotFoundToSet) {
    const auto before = catalog();
    EXPECT_EQ(get("Cestinato"), Interval(std::nullopt));
    EXPECT_EQ(set("Cestinato", 30), std::unexpected("disco non trovato"));
    EXPECT_EQ(get("Nessuno"), Interval(std::nullopt));
    EXPECT_EQ(set("Nessuno", 30), std::unexpected("disco non trovato"));
    EXPECT_EQ(catalog(), before);
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

// Zero is a stored value and not the same as none: after 0 the read gives 0, after a clear it
// gives nullopt. The mount policy gives 45 when 45 is stored and falls back to 3600 once the
// interval is cleared.
TEST_F(DiskSnapshotIntervalTest, ZeroIsKeptNullClearsAndTheNextMountTakesTheValue) {
    const auto policy = [&] { return run_task(mount_snapshot_policy(*state, "cloud", "Doppio")); };
    ASSERT_EQ(set("Doppio", 0), SetAnswer{});
    EXPECT_EQ(get("Doppio"), Interval(0));
    ASSERT_EQ(set("Doppio", 45), SetAnswer{});
    EXPECT_EQ(policy().interval_secs, 45u);
    ASSERT_EQ(set("Doppio", std::nullopt), SetAnswer{});
    EXPECT_EQ(get("Doppio"), Interval(std::nullopt));
    EXPECT_EQ(policy().interval_secs, 3600u);
}

TEST_F(DiskSnapshotIntervalTest, ASetRacingADiskCreationKeepsBothChanges) {
    // Two threads, because the store's pause blocks the one it runs on; with a single thread the
    // other change could not run during it.
    boost::asio::thread_pool pool(2);
    auto created =
        boost::asio::co_spawn(pool, create_disk_named(*space, "Nuovo"), boost::asio::use_future);
    auto set = boost::asio::co_spawn(
        pool, set_disk_snapshot_interval(*state, "cloud", "Doppio", 300), boost::asio::use_future);
    // Waiting with a limit makes two changes stuck on each other fail here, where get() would wait
    // without end.
    ASSERT_EQ(created.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(set.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(created.get());
    EXPECT_EQ(set.get(), SetAnswer{});
    const auto entries = catalog();
    // Three seeded entries plus "Nuevo" at the end make four. Had both changes started from the
    // same list, the later write would have dropped the other one: either the new disk or the 300.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].snapshot_interval_secs, 300u);
    EXPECT_EQ(entries[3].name, "Nuovo");
    EXPECT_EQ(run_task(mount_snapshot_policy(*state, "cloud", "Doppio")).interval_secs, 300u);
}

TEST_F(DiskSnapshotIntervalTest, OverTheBridgeSecsMayBeAbsentOrNullButNeverANonCount) {
    testing::CommandPage page(state);
    const nlohmann::json disk = {{"name", "Doppio"}, {"space", "cloud"}};
    nlohmann::json with_secs = disk;
    with_secs["secs"] = 90;
    EXPECT_EQ(page.call("set_disk_snapshot_interval", with_secs), "null");
    EXPECT_EQ(page.call("disk_snapshot_interval", disk), "90");
    const auto before = catalog();
    // One case for each wrong kind of value: a negative integer, a fraction and a string, each
    // with its own reason in the refusal.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {-1, "invalid value: integer, expected u64"},
        {1.5, "invalid type: floating point, expected u64"},
        {"x", "invalid type: string, expected u64"},
    };
    for (const auto& [secs, reason] : refused) {
        with_secs["secs"] = secs;
        EXPECT_EQ(page.call("set_disk_snapshot_interval", with_secs),
                  testing::failed(invalid_args_text("secs", "set_disk_snapshot_interval", reason)))
            << secs.dump();
    }
    // Refused arguments never reach the catalog: the 90 set above is still there.
    EXPECT_EQ(catalog(), before);
    // These arguments have no "secs" at all, which clears the stored 90, so the next read gives
    // null.
    EXPECT_EQ(page.call("set_disk_snapshot_interval", disk), "null");
    EXPECT_EQ(page.call("disk_snapshot_interval", disk), "null");
    // Signing out comes last, since every call above needs the cloud session.
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("disk_snapshot_interval", disk),
              testing::failed("Non connesso a un account Velmora."));
}

}  // namespace
}  // namespace velmora::commands::disk_snapshot_interval_test
