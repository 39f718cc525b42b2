// Two program worlds that share a cloud disk on the fake account service, the writing one with a
// chunk cache or with none (only the spare folder a space keeps for what waits): what one world
// writes on its drive after the other released the same bytes reads back, and what both worlds'
// drives fsync, one after the other, reaches a fresh opening.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/commands/history/trash_empty.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/mount/testing/synced_writes.hpp>
#include <velmora/state/trash.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::release_across_worlds_mount_test {
namespace {

using storage::testing::run_task;

// Whether `holds` comes true within 20 seconds, looked at every 10 ms.
bool eventually(const std::function<bool()>& holds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
}

struct World {
    std::shared_ptr<cp_client::CpClient> client;
    std::shared_ptr<engine::Space> space;
};

class ReleaseAcrossWorldsTest : public testing::DriveSpaceTest,
                                public ::testing::WithParamInterface<bool> {
  protected:
    ReleaseAcrossWorldsTest() {
        storage::reset_session_state();
        sign_in(*state, here);
        sign_in(*elsewhere_state, elsewhere);
        elsewhere_state->open_folder = explorer.opener();
    }
    ~ReleaseAcrossWorldsTest() override {
        unmount_all(*elsewhere_state);
        storage::reset_session_state();
    }

    World world(const std::string& cache, bool with_cache) {
        World made;
        made.client = cp_client::cp_client_new(
            service.base_url(), crypto::LockedText(service.issue_token()),
            *storage::HttpClient::create(
                {std::chrono::seconds(5), std::chrono::seconds(5), std::nullopt}));
        made.space = engine::new_space(key, made.client, cp_client::server_store_new(*made.client));
        engine::set_space_default_redundancy(*made.space, 1, 0);
        if (with_cache) {
            engine::set_space_chunk_cache(*made.space, folder.path() / cache,
                                          engine::kChunkCacheBudget);
        } else {
            engine::set_space_staging_dir(*made.space, folder.path() / cache);
        }
        return made;
    }

    static void sign_in(app::AppState& world_state, const World& world) {
        world_state.session.session.cloud = app::CloudSession{
            .email = "utente@example.com",
            .link_text = "collegato",
            .space = world.space,
            .client = world.client,
            .online = true,
        };
    }

    // The disk, stored with "vecchio.txt" in its trash and its one chunk on the service.
    void store_disk_with_trashed_file() {
        auto disk = run_task(engine::open_disk(*here.space, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        ASSERT_TRUE(run_task(engine::stage_file_content(*disk, "vecchio.txt", bytes(), true)));
        ASSERT_TRUE(state::fat_remove_path(*disk, "vecchio.txt", 1000));
        ASSERT_TRUE(run_task(engine::save_disk_state(*disk)));
    }

    [[nodiscard]] static std::vector<std::uint8_t> bytes() {
        return std::vector<std::uint8_t>(content.begin(), content.end());
    }

    inline static const std::string content = std::string(3000, 'v');
    cp_client::testing::FakeAccountService service;
    std::shared_ptr<const crypto::LockedKey> key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    boost::asio::thread_pool pool{2};
    World here = world("cache-qui", GetParam());
    World elsewhere = world("cache-altrove", true);
    std::shared_ptr<app::AppState> elsewhere_state =
        app::new_app_state(folder.path() / "altrove.json", app::Session{});
};

TEST_P(ReleaseAcrossWorldsTest, BytesTheOtherWorldReleasedAndThisDriveWritesAgainReadBack) {
    store_disk_with_trashed_file();
    ASSERT_TRUE(mount("Disco", "X:", "cloud"));
    const auto report = run_task(trash_empty(*elsewhere_state, "cloud", "Disco"));
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->chunks_removed, 1U);

    {
        std::ofstream copy(root() / "X" / "copia.txt", std::ios::binary);
        copy << content;
    }
    auto handle = mounted("Disco", "cloud");
    ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    ASSERT_TRUE(run_task(unmount_disk(*state, pool.get_executor(), "Disco", "cloud", false)));
    handle.reset();

    for (const World* reader : {&elsewhere, &here}) {
        const auto disk = run_task(engine::open_existing_disk(*reader->space, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        const auto read = run_task(engine::read_file_content(*disk, "copia.txt"));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, bytes());
    }
}

// Both drives fsync a file over the state both loaded, one after the other: once their uploads
// are done, a fresh opening holds the file of each, before either drive saves again, as after the
// first world's computer stopped. A third fsync on the first drive would hide a loss: its save
// follows the other's entries and stores a whole state with its own files again.
TEST_P(ReleaseAcrossWorldsTest, FilesBothDrivesFsyncedReachAFreshOpening) {
    store_disk_with_trashed_file();
    ASSERT_TRUE(mount("Disco", "X:", "cloud"));
    ASSERT_TRUE(run_task(mount_at_letter(*elsewhere_state, "Disco", *Drive::parse("Y:"), "cloud")));
    const std::vector<std::pair<std::string, std::string>> written{
        {"X/qui.txt", std::string(2000, 'q')},
        {"Y/altrove.txt", std::string(2000, 'a')},
    };
    for (const auto& [path, text] : written)
        ASSERT_EQ(mount::testing::write_synced(root() / path, text, O_CREAT | O_TRUNC), 0) << path;

    // What a chunk cache holds is uploaded after the fsync: the reader waits for it.
    for (app::AppState* owner : {state.get(), elsewhere_state.get()}) {
        const auto handle = owner->mounts.with(
            [](auto& mounts) { return mounts.at(app::disk_key("cloud", "Disco")); });
        ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    }
    const World reader = world("cache-lettore", true);
    const auto disk = run_task(engine::open_existing_disk(*reader.space, "Disco"));
    ASSERT_TRUE(disk) << disk.error().message();
    for (const auto& [path, text] : written) {
        const auto read = run_task(engine::read_file_content(*disk, path.substr(2)));
        ASSERT_TRUE(read) << path << ": " << read.error().message();
        EXPECT_EQ(std::string(read->begin(), read->end()), text) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkCacheOrNone, ReleaseAcrossWorldsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithChunkCache"
                                                           : "WithoutChunkCache");
                         });

}  // namespace
}  // namespace velmora::commands::release_across_worlds_mount_test
