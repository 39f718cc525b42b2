/*
 * Checks that a disk listed in the mounts table blocks trash work until it is unmounted, and that
 * the refusal arrives as a structured user error. One test fills the table by hand with a session
 * that has no drive, then asks the guard about several space and name pairs.
 */
#include <gtest/gtest.h>

#include <velmora/commands/history/trash_guard.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/mount/mount_services.hpp>

#include "memory_disk.hpp"

namespace velmora::commands::trash_guard_test {
namespace {

TEST(TrashGuardTest, ADiskInTheMountsTableMustBeUnmountedFirstEvenWhileItCloses) {
    auto state = app::new_app_state("config.json", app::Session{});
    EXPECT_TRUE(trash_requires_unmount(*state, "local", "Foto"));

    std::shared_ptr<mount::MountHandle> closing =
        mount::start_background_session(mount::testing::memory_disk(), mount::SnapshotPolicy{});
    // The mark is set before the entry goes in, and the guard still refuses: a closing disk counts
    // as mounted while its entry stays.
    mount::mark_purged(*closing);
    state->mounts.with([&](auto& mounts) { mounts[{"local", "Foto"}] = std::move(closing); });

    const auto refused = trash_requires_unmount(*state, "local", "Foto");
    ASSERT_FALSE(refused);
    const auto parsed = testing::parse_error_string(refused.error());
    EXPECT_EQ(parsed.form, testing::ErrorForm::User);
    EXPECT_EQ(parsed.key, "err.smonta_prima.cestino");
    EXPECT_TRUE(parsed.parameters.empty());
    EXPECT_EQ(parsed.text, "Smonta il disco per gestire il cestino.");
    EXPECT_TRUE(trash_requires_unmount(*state, "cloud", "Foto")) << "the space is part of the key";
    EXPECT_TRUE(trash_requires_unmount(*state, "local", "foto")) << "names match byte for byte";
    // "x" is looked up as "local", so this hits the entry stored above.
    EXPECT_FALSE(trash_requires_unmount(*state, "x", "Foto")) << "any space but cloud is local";

    state->mounts.with([](auto& mounts) { mounts.clear(); });
}

}  // namespace
}  // namespace velmora::commands::trash_guard_test
