/*
 * Opens a space directly over a given store and back end and checks its settings: the given
 * objects are shared, and nothing is mirrored or cached on disk.
 */
#include <gtest/gtest.h>

#include <velmora/app/open_space.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>

namespace velmora::app::open_space_test {
namespace {

TEST(OpenSpaceTest, TheSpaceWritesOneFragmentAndItsFactoryHandsOutTheGivenBackEnd) {
    crypto::SymKey secret{};
    secret.fill(7);
    auto key = std::make_shared<const crypto::LockedKey>(secret);
    auto store = std::make_shared<storage::MemoryStore>();
    auto backend = std::make_shared<storage::MemoryBackend>("local");

    const auto space = open_space(key, store, backend);
    EXPECT_EQ(space->master_key(), key);
    EXPECT_EQ(space->record_store(), store);
    EXPECT_EQ(space->default_backend(), backend);
    EXPECT_EQ(space->mirror_store(), nullptr);
    // One data fragment and no parity, so each piece is written once, without redundancy.
    EXPECT_EQ(space->default_data(), 1);
    EXPECT_EQ(space->default_parity(), 0);
    EXPECT_EQ(space->chunk_cache_budget(), 5'368'709'120ULL);
    // A cache budget is set, but without a folder; the pending folder is unset too.
    EXPECT_FALSE(space->chunk_cache_dir());
    EXPECT_FALSE(space->pending_dir());
    ASSERT_TRUE(space->backend_factory());
    // The same pointer comes back, so fragments reach the caller's back end.
    const auto local = space->backend_factory()(storage::config::Local{}, 1);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, backend);
}

}  // namespace
}  // namespace velmora::app::open_space_test
