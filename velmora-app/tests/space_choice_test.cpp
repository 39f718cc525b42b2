/*
 * Checks how a space's name picks between the local and the cloud space, and how a disk is opened
 * in the chosen one. The spaces are built on in-memory stores, so no account or network is
 * involved. `select_space` and `disk_key` are checked directly with near misses of the word
 * "cloud". The disk test then goes through `open_disk_in_space` and inspects the store to see that
 * a refused name wrote nothing.
 */
#include <gtest/gtest.h>

#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::app::space_choice_test {
namespace {

CloudSession cloud_on(std::shared_ptr<const engine::Space> space) {
    CloudSession cloud;
    cloud.space = std::move(space);
    return cloud;
}

// Each call makes a new store and backend, so two spaces are distinct objects and a test can tell
// them apart by pointer.
std::shared_ptr<const engine::Space> memory_space() {
    return open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                      std::make_shared<storage::MemoryStore>(),
                      std::make_shared<storage::MemoryBackend>("local"));
}

TEST(SelectSpaceTest, OnlyTheExactCloudTextChoosesTheCloudSpace) {
    Session signed_in;
    signed_in.local_space = memory_space();
    signed_in.cloud = cloud_on(memory_space());
    // A session with neither space, for the error that each choice gives.
    const Session nobody;
    struct Case {
        std::string space;
        const Session* session;
        std::expected<std::shared_ptr<const engine::Space>, std::string> expected;
    };
    // "Cloud" and "cloud " with a trailing space, like the empty text, fall to the local space:
    // the match ignores neither case nor blanks.
    const Case cases[] = {
        {"cloud", &signed_in, signed_in.cloud->space},
        {"Cloud", &signed_in, signed_in.local_space},
        {"cloud ", &signed_in, signed_in.local_space},
        {"", &signed_in, signed_in.local_space},
        {"cloud", &nobody, std::unexpected("Non connesso a un account Velmora.")},
        {"local", &nobody, std::unexpected("Non autenticato.")},
    };
    // Comparing the results compares the shared pointers, so the very space held by the session
    // must come back, not an equal one.
    for (const Case& c : cases) EXPECT_EQ(select_space(*c.session, c.space), c.expected) << c.space;
    // The key follows the same rule as the choice of space: "Cloud" is stored under "local", so
    // both agree on where a disk belongs.
    EXPECT_EQ(disk_key("Cloud", "D"), (DiskKey{"local", "D"}));
    EXPECT_EQ(disk_key("cloud", "D"), (DiskKey{"cloud", "D"}));
}

TEST(OpenDiskInSpaceTest, OpensOnlyADiskTheCloudCatalogHolds) {
    auto state = new_app_state("config.json", Session{});
    // Only the local space is set, so the refusal below shows that the opening does not fall back
    // to it when there is no cloud session.
    state->session.session.local_space = memory_space();
    const auto refused = storage::testing::run_task(open_disk_in_space(*state, "Disco"));
    EXPECT_EQ(refused.error(), "Non connesso a un account Velmora.");

    const auto store = std::make_shared<storage::MemoryStore>();
    const auto cloud = open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                                  store, std::make_shared<storage::MemoryBackend>("local"));
    state->session.session.cloud = cloud_on(cloud);
    // The engine's own opening adds "Disco" to the catalog of this empty space, which is why the
    // next call can find it.
    ASSERT_TRUE(storage::testing::run_task(engine::open_disk(*cloud, "Disco")));
    auto opened = storage::testing::run_task(open_disk_in_space(*state, "Disco"));
    EXPECT_TRUE(opened) << opened.error();

    // Taken before the failed attempt. A mistyped name must not create a disk the way the engine's
    // opening does, so both the catalog's versions and the number of writes have to stay the same.
    const auto catalog = store->versions(state::kCatalogObject);
    const std::uint64_t puts = store->calls(storage::BlobStoreOperation::Put);
    const auto unknown = storage::testing::run_task(open_disk_in_space(*state, "Disco "));
    EXPECT_EQ(unknown.error(), "disco non trovato");
    EXPECT_EQ(store->versions(state::kCatalogObject), catalog);
    EXPECT_EQ(store->calls(storage::BlobStoreOperation::Put), puts);
}

}  // namespace
}  // namespace velmora::app::space_choice_test
