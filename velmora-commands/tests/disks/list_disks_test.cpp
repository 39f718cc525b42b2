/*
 * Checks the listing of disks behind the page's cards: its order, what damaged or failing storage
 * does to it, that it holds no session lock while it waits, and its JSON form. The spaces lie over
 * in-memory stores that the tests keep hold of, so they can spoil, fail or delay the reads beneath
 * the listing. Disks are made through the engine, marked through the catalog where needed, and
 * read back from the spaces in the session. The lock test alone runs several tasks at once, on a
 * thread pool.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <velmora/app/open_space.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::list_disks_test {
namespace {

using storage::testing::run_task;

// The caller supplies the blob store and may keep it to tamper with the data later, while the
// backend is a new one for each space.
std::shared_ptr<const engine::Space> space_over(std::shared_ptr<storage::BlobStore> store) {
    return app::open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                           std::move(store), std::make_shared<storage::MemoryBackend>("local"));
}

// Opening a name that the space does not know creates the disk, so no separate creation is needed.
// An ASSERT that fails here leaves only this helper, and the calling test goes on.
void make_disk(const engine::Space& space, const std::string& name, bool reclaiming = false) {
    ASSERT_TRUE(run_task(engine::open_disk(space, name)));
    if (!reclaiming) return;
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        space.records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            // The mark is a number in the catalog and a bool on the card. Entries are matched by
            // name, so two disks of one name in a space would both be marked.
            for (state::DiskEntry& entry : entries) {
                if (entry.name == name) entry.reclaiming = 1;
            }
            return {};
        })));
}

class ListDisksTest : public ::testing::Test {
  protected:
    // The member initialisers have all run by now, so `local_store` is ready although it is
    // declared after `state`.
    ListDisksTest() { state->session.session.local_space = space_over(local_store); }

    void sign_in_to_cloud(std::shared_ptr<const engine::Space> space) {
        state->session.session.cloud.emplace();
        state->session.session.cloud->space = std::move(space);
    }

    // (space, name, reclaiming) of each card, in order.
    std::vector<std::tuple<std::string, std::string, bool>> cards() {
        const auto listed = run_task(list_disks(*state));
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::tuple<std::string, std::string, bool>> seen;
        for (const DiskListEntry& entry : *listed)
            seen.emplace_back(entry.space, entry.name, entry.reclaiming);
        return seen;
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    std::shared_ptr<storage::MemoryStore> local_store = std::make_shared<storage::MemoryStore>();
};

TEST_F(ListDisksTest, LiveDisksOfBothSpacesComeFirstThenTheReclaimedOnes) {
    // No cloud session and a cloud session without disks both give an empty list: a missing cloud
    // space is no error, whereas a missing local one is.
    EXPECT_TRUE(cards().empty());
    const auto cloud = space_over(std::make_shared<storage::MemoryStore>());
    sign_in_to_cloud(cloud);
    EXPECT_TRUE(cards().empty());

    // The disks are made in mixed order so that creation order cannot pass by chance. "Via" is
    // made second but comes last, since reclaimed disks follow the live ones and cloud follows
    // local within each group.
    make_disk(*state->session.session.local_space, "Uno");
    make_disk(*cloud, "Via", true);
    make_disk(*cloud, "Nuvola");
    make_disk(*state->session.session.local_space, "Andato", true);
    make_disk(*state->session.session.local_space, "Due");
    using Card = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(cards(), (std::vector<Card>{{"local", "Uno", false},
                                          {"local", "Due", false},
                                          {"cloud", "Nuvola", false},
                                          {"local", "Andato", true},
                                          {"cloud", "Via", true}}));

    state->session.session.cloud.reset();
    EXPECT_EQ(cards(),
              (std::vector<Card>{
                  {"local", "Uno", false}, {"local", "Due", false}, {"local", "Andato", true}}));
}

TEST_F(ListDisksTest, UnreadableCatalogsFailTheListingAndUnreadableSizesOnlyHideThem) {
    // This refers to the space owned by the session, so it must not be used after the reset at the
    // end of the test.
    const auto& local = *state->session.session.local_space;
    make_disk(local, "Uno");
    const DiskId id = run_task(state::load_active_disk_entries(local.records()))->at(0).id;
    ASSERT_TRUE(run_task(state::save_disk_sizes(local.records(), id, 1000)));
    // Without this reading, the missing size further down could just as well mean that it had
    // never been saved.
    EXPECT_EQ(run_task(list_disks(*state))->at(0).dimensione, 1000u);
    const std::vector<std::uint8_t> garbage = {1, 2, 3};
    ASSERT_TRUE(run_task(local_store->put(state::kSizesObject, garbage)));
    const auto listed = run_task(list_disks(*state));
    ASSERT_TRUE(listed);
    // The size is absent, not 0, which the page could take for a real value, and the rest of the
    // card stays.
    EXPECT_EQ(listed->at(0).dimensione, std::nullopt);
    EXPECT_EQ(listed->at(0).name, "Uno");

    // The local space can still be listed here, so this shows that one failing space fails the
    // whole listing instead of giving a partial one. Only the store's own word is searched for, as
    // the text around it is left open.
    const auto failing = std::make_shared<storage::MemoryStore>();
    failing->fail(storage::BlobStoreOperation::Get, storage::StorageError::backend("rotto"));
    sign_in_to_cloud(space_over(failing));
    const auto refused = run_task(list_disks(*state));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("rotto"), std::string::npos) << refused.error();

    state->session.session.local_space.reset();
    // The failing cloud space is still in the session, yet the answer is the one for the missing
    // local space.
    EXPECT_EQ(run_task(list_disks(*state)), std::unexpected("Non autenticato."));
}

// A store whose reads wait until the test lets them go.
class HeldStore : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        // Only the first read may fulfil the promise, because a second set_value would throw. The
        // wait blocks the thread itself and does not suspend the coroutine, so each held read
        // occupies one thread of the pool. Once released, later reads pass straight through.
        if (!reached_.exchange(true)) entered.set_value();
        released.wait();
        co_return co_await ForwardingStore::get(key);
    }
    std::promise<void> entered;
    // Must be assigned before the first read, as waiting on a shared_future without a state is
    // undefined.
    std::shared_future<void> released;

  private:
    std::atomic<bool> reached_{false};
};

TEST_F(ListDisksTest, AListingWaitingOnItsStorageHoldsNoSessionLock) {
    const auto held = std::make_shared<HeldStore>(local_store);
    std::promise<void> release;
    held->released = release.get_future().share();
    state->session.session.local_space = space_over(held);
    // The listing blocks one thread inside the store, so the pool needs others for the two tasks
    // that run meanwhile.
    boost::asio::thread_pool pool(3);
    auto listing = boost::asio::co_spawn(
        pool, [this]() -> Task<bool> { co_return (co_await list_disks(*state)).has_value(); },
        boost::asio::use_future);
    // Makes sure that the listing is already inside a read. Otherwise the tasks below could finish
    // before it started and would prove nothing about locks.
    held->entered.get_future().wait();

    auto access = boost::asio::co_spawn(
        pool,
        [this]() -> Task<bool> {
            co_return (co_await disk_for_command(*state, "local", "Altro", "verifica")).has_value();
        },
        boost::asio::use_future);
    // If the listing kept a session lock, this would never return: the failure would be a hang,
    // not a red check.
    EXPECT_TRUE(access.get());
    auto signed_out = boost::asio::co_spawn(
        pool,
        [&]() -> Task<bool> {
            co_return (co_await app::sign_out(state, pool.get_executor())).has_value();
        },
        boost::asio::use_future);
    EXPECT_TRUE(signed_out.get());
    // Released only after both tasks have answered. The listing must still succeed, although a
    // sign-out took place during its read.
    release.set_value();
    EXPECT_TRUE(listing.get());
}

TEST_F(ListDisksTest, TheCardsCrossTheBridgeAsTheirRecord) {
    make_disk(*state->session.session.local_space, "Uno");
    // The id is read from the catalog and spliced into the expected text, since it is not known
    // beforehand.
    const auto id = state::disk_id_text(
        run_task(state::load_active_disk_entries(state->session.session.local_space->records()))
            ->at(0)
            .id);
    desktop::Builder builder;
    builder.manage(state).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    page.send_text(R"({"id":1,"cmd":"list_disks","args":{}})");
    std::optional<std::string> answer = page.next_text();
    while (answer && answer->find("__window") != std::string::npos) answer = page.next_text();
    ASSERT_TRUE(answer);
    // The text is compared whole, so a field that is added, renamed or moved in the record fails
    // here. A new disk shows zero counts, empty lists, and null where there is no value yet.
    EXPECT_EQ(*answer,
              R"({"id":1,"ok":true,"value":[{"id":")" + id +
                  R"(","name":"Uno","description":null,"files":0,"dirs":0,"logical_bytes":0,)"
                  R"("physical_bytes":0,"dimensione":null,"mounted_on":null,"closing":false,)"
                  R"("needs_reauth":false,"formato_da_convertire":false,"is_byo":false,)"
                  R"("byo_provider":null,"space":"local","size_history":[],"damaged":false,)"
                  R"("reclaiming":false,"reclaiming_done":0,"reclaiming_total":0,)"
                  R"("spostamento":null,"operazione":null,"operazione_fatti":0,)"
                  R"("operazione_totale":0,"errore_upload":null}]})");
}

}  // namespace
}  // namespace velmora::commands::list_disks_test
