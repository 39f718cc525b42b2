/*
 * Opens the cloud space without a connection, from what an earlier session left in the account's
 * cache folder. The fixture moves that folder into a temporary one through the environment; one
 * test leaves it absent and expects an error, the other puts a catalog file there and checks how
 * the resulting space is set up.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/offline_space.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::offline_space_test {
namespace {

class OfflineSpaceTest : public ::testing::Test {
  protected:
    // Must run before cloud_cache_dir is called, or the tests would look in the real user's
    // folder.
    OfflineSpaceTest() { env_.set("LOCALAPPDATA", data_.path().string()); }

    std::expected<CloudSession, std::string> open() {
        return open_offline_space(key_, "mario@example.it", backend_);
    }

    std::shared_ptr<const crypto::LockedKey> key_ =
        std::make_shared<const crypto::LockedKey>(crypto::SymKey{});
    std::shared_ptr<storage::MemoryBackend> backend_ =
        std::make_shared<storage::MemoryBackend>("local");

  private:
    // Declared before env_, so the folder is still there when the variable is restored.
    storage::testing::TempFolder data_;
    storage::testing::ScopedEnv env_;
};

TEST_F(OfflineSpaceTest, WithoutACachedCatalogItFailsAndCreatesNothing) {
    EXPECT_EQ(open(), std::unexpected(std::string("Offline e nessuna cache locale per questo "
                                                  "account: connettiti almeno una volta online.")));
    // The failed attempt must not leave an empty cache folder behind.
    EXPECT_FALSE(std::filesystem::exists(cloud_cache_dir("mario@example.it")));
}

TEST_F(OfflineSpaceTest, WithACachedCatalogItGivesAnOfflineSpaceOverTheCache) {
    const auto folder = cloud_cache_dir("mario@example.it");
    std::filesystem::create_directories(folder);
    // The content is no real sealed catalog: opening the space depends on the file being there and
    // does not decrypt it.
    std::ofstream(folder / "catalog") << "sealed";

    const auto session = open();
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->email, "mario@example.it");
    EXPECT_EQ(session->link_text, "");
    EXPECT_EQ(session->client, nullptr);
    EXPECT_FALSE(session->online);
    const engine::Space& space = *session->space;
    // Compares pointers: the space shares the caller's key and does not hold a copy.
    EXPECT_EQ(space.master_key(), key_);
    EXPECT_EQ(space.default_backend(), backend_);
    EXPECT_EQ(space.default_data(), 4);
    EXPECT_EQ(space.default_parity(), 2);
    EXPECT_EQ(space.chunk_cache_dir(), folder / "chunks");
    // 5 GiB, that is 5 × 1024 × 1024 × 1024 bytes.
    EXPECT_EQ(space.chunk_cache_budget(), 5'368'709'120ULL);
    EXPECT_EQ(space.pending_dir(), folder / "pending");
    EXPECT_TRUE(space.offline());
    ASSERT_NE(space.mirror_store(), nullptr);
    // The record store itself answers with the offline error even though a catalog file is cached;
    // cached records are the business of the mirror store checked above.
    const auto read = storage::testing::run_task(space.record_store()->get("catalog"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "offline: server non raggiungibile");
    // For local storage the factory hands back the given back end, the same object, and does not
    // create another.
    const auto local = space.backend_factory()(storage::config::Local{}, 1);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, backend_);
}

}  // namespace
}  // namespace velmora::app::offline_space_test
