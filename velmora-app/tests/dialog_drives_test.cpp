/*
 * Checks that dialog_drives lists the mounts that have a drive letter, sorted by that letter, each
 * with a label and its folder under VELMORA_MOUNT_ROOT.
 */
#include <gtest/gtest.h>

#include <velmora/app/dialog_drives.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::dialog_drives_test {
namespace {

TEST(DialogDrivesTest, EveryLetteredMountIsADriveInLetterOrderAndABackgroundSessionIsNot) {
    storage::testing::ScopedEnv env;
    env.set("VELMORA_MOUNT_ROOT", "/run/velmora-drives");
    auto state = new_app_state("config.json", Session{});
    // The handle gets nothing but a mount point, which is enough for the answer: "Lavoro" at "Z:"
    // becomes the label "Lavoro (Z:)" and the folder Z under the root.
    const auto mounted = [&](DiskKey key, std::string mount_point) {
        auto handle = std::make_shared<mount::MountHandle>();
        handle->mount_point = std::move(mount_point);
        state->mounts.with([&](auto& mounts) { mounts[std::move(key)] = handle; });
    };
    mounted({"local", "Lavoro"}, "Z:");
    // Added after Z: but expected before it, and labelled with the disk's own name although it is
    // kept under a view key.
    mounted(view_key(ViewKind::snapshot, "local", "Foto"), "X:");
    // An empty mount point means no letter, so this one must be left out.
    mounted({"cloud", "Sfondo"}, "");

    const std::vector<desktop::DialogDrive> expected{{"Foto (X:)", "/run/velmora-drives/X"},
                                                     {"Lavoro (Z:)", "/run/velmora-drives/Z"}};
    const auto drives = dialog_drives(*state);
    // Must stop the test on a mismatch, since the loop indexes both vectors.
    ASSERT_EQ(drives.size(), expected.size());
    for (std::size_t at = 0; at < drives.size(); ++at) {
        EXPECT_EQ(drives[at].label, expected[at].label);
        EXPECT_EQ(drives[at].folder, expected[at].folder);
    }
}

}  // namespace
}  // namespace velmora::app::dialog_drives_test
