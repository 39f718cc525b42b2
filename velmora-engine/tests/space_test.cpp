/*
 * Checks the settings a newly made space starts with, which store answers for each kind of record,
 * and how the catalog version is shared. Records are placed straight into the primary and mirror
 * stores, then read back through the stores the space hands out.
 */
#include <gtest/gtest.h>

#include <velmora/engine/space.hpp>
#include <velmora/storage/mirror_store.hpp>

#include "memory_space.hpp"

namespace velmora::engine::space_test {
namespace {

using storage::testing::run_task;
using testing::MemorySpace;

const std::vector<std::uint8_t> kBytes = {7};

TEST(Space, ANewSpaceHasTheDefaultsOfACloudSpace) {
    MemorySpace memory;
    const Space& space = memory.space();
    // 5 GiB, that is 5 * 1024^3 bytes.
    EXPECT_EQ(space.chunk_cache_budget(), 5'368'709'120u);
    EXPECT_EQ(space.default_data(), 4);
    EXPECT_EQ(space.default_parity(), 2);
    EXPECT_FALSE(space.offline());
    EXPECT_FALSE(space.backend_factory());
    EXPECT_FALSE(space.chunk_cache_dir());
    EXPECT_FALSE(space.pending_dir());
}

// The space's own records come from the primary first, a cached disk's from the mirror first,
// an ephemeral disk's from the primary alone.
TEST(Space, EachKindOfRecordGoesThroughItsOwnStore) {
    MemorySpace memory;
    const auto mirror = std::make_shared<storage::MemoryStore>();
    set_space_mirror_store(memory.space(), mirror);
    // The same key holds 1 in the primary and 7 in the mirror, so the value read tells which store
    // answered.
    ASSERT_TRUE(run_task(memory.store->put("k", std::vector<std::uint8_t>{1})));
    ASSERT_TRUE(run_task(mirror->put("k", kBytes)));
    const Space& space = memory.space();

    EXPECT_EQ(run_task(space.disk_record_store(state::DiskMode::Cached)->get("k")), kBytes);
    EXPECT_EQ(run_task(space.records().store->get("k")), std::vector<std::uint8_t>{1});
    EXPECT_EQ(space.disk_record_store(state::DiskMode::Ephemeral), memory.store);
}

TEST(Space, TheCatalogVersionALoadFindsIsKeptForEveryLaterView) {
    MemorySpace memory;
    memory.set_catalog({});
    const Space& space = memory.space();
    EXPECT_EQ(space.records().catalog_version.load(), 0);
    (void)memory.catalog();
    // Loading the catalog raised the version from 0 to 3, and a fresh records() call sees it.
    EXPECT_EQ(space.records().catalog_version.load(), 3);
}

}  // namespace
}  // namespace velmora::engine::space_test
