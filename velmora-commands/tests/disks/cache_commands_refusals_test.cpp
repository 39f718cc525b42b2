// What the four offline and cache commands answer without a cloud account and for a disk the
// cloud space does not hold.

#include <gtest/gtest.h>

#include "cache_space.hpp"

namespace velmora::commands::cache_commands_refusals_test {
namespace {

using CacheCommandsRefusalsTest = testing::CacheCommandsTest;

const char* const kCommands[] = {"pending_status", "pin_disk", "pin_offline", "clear_cache"};

// Only pin_offline takes a path; /a is a file that the disks made in these tests hold.
nlohmann::json args_of(const std::string& command, const std::string& name) {
    nlohmann::json args = {{"name", name}};
    if (command == "pin_offline") args["path"] = "/a";
    return args;
}

// The local disk has the same name and a stored file /a, so a command that fell back to the local
// space would find a disk to work on and not give this answer.
TEST_F(CacheCommandsRefusalsTest, WithoutACloudAccountEachAnswersNotConnectedBesideALocalNamesake) {
    auto local = storage::testing::run_task(engine::open_disk(*space, "Nuvola"));
    ASSERT_TRUE(local) << local.error().message();
    write_files(*local, {{"/a", 1}});
    ASSERT_TRUE(storage::testing::run_task(engine::save_disk_state(*local)));
    state->session.session.cloud.reset();

    for (const char* command : kCommands) {
        EXPECT_EQ(page.call(command, args_of(command, "Nuvola")),
                  testing::failed("Non connesso a un account Velmora."))
            << command;
    }
}

// The local space holds Locale and the cloud space does not. Opening a disk with open_disk would
// create the missing name, so the catalog is compared as well as the answers.
TEST_F(CacheCommandsRefusalsTest, ALocalOnlyNameIsNotFoundAndTheCloudCatalogStaysAsItWas) {
    use_cache_space(true);
    (void)make_disk("Nuvola", {{"/a", 1}}, true);
    auto local = storage::testing::run_task(engine::open_disk(*space, "Locale"));
    ASSERT_TRUE(local) << local.error().message();
    // The stored bytes are kept, so a rewrite that left the same names but changed the blob would
    // also show.
    const auto catalog_before = cloud.service.blob("catalog");
    ASSERT_TRUE(catalog_before);

    for (const char* command : kCommands) {
        EXPECT_EQ(page.call(command, args_of(command, "Locale")),
                  testing::failed("disco non trovato"))
            << command;
    }
    EXPECT_EQ(cloud.service.blob("catalog"), catalog_before);
    EXPECT_EQ(catalog_names("cloud"), std::vector<std::string>{"Nuvola"});
}

}  // namespace
}  // namespace velmora::commands::cache_commands_refusals_test
