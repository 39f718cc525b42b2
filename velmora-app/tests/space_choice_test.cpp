#include <gtest/gtest.h>

#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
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

std::shared_ptr<const engine::Space> memory_space() {
    return open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                      std::make_shared<storage::MemoryStore>(),
                      std::make_shared<storage::MemoryBackend>("local"));
}

TEST(SelectSpaceTest, OnlyTheExactCloudTextChoosesTheCloudSpace) {
    Session signed_in;
    signed_in.local_space = memory_space();
    signed_in.cloud = cloud_on(memory_space());
    const Session nobody;
    struct Case {
        std::string space;
        const Session* session;
        std::expected<std::shared_ptr<const engine::Space>, std::string> expected;
    };
    const Case cases[] = {
        {"cloud", &signed_in, signed_in.cloud->space},
        {"Cloud", &signed_in, signed_in.local_space},
        {"cloud ", &signed_in, signed_in.local_space},
        {"", &signed_in, signed_in.local_space},
        {"cloud", &nobody, std::unexpected("Non connesso a un account Velmora.")},
        {"local", &nobody, std::unexpected("Non autenticato.")},
    };
    for (const Case& c : cases) EXPECT_EQ(select_space(*c.session, c.space), c.expected) << c.space;
    EXPECT_EQ(disk_key("Cloud", "D"), (DiskKey{"local", "D"}));
    EXPECT_EQ(disk_key("cloud", "D"), (DiskKey{"cloud", "D"}));
}

TEST(OpenDiskInSpaceTest, OpensOrCreatesTheDiskOfTheCloudSpaceOnly) {
    auto state = new_app_state("config.json", Session{});
    state->session.session.local_space = memory_space();
    const auto refused = storage::testing::run_task(open_disk_in_space(*state, "Disco"));
    EXPECT_EQ(refused.error(), "Non connesso a un account Velmora.");

    state->session.session.cloud = cloud_on(memory_space());
    auto opened = storage::testing::run_task(open_disk_in_space(*state, "Disco"));
    EXPECT_TRUE(opened) << opened.error();
}

}  // namespace
}  // namespace velmora::app::space_choice_test
