// snapshot_create on a cloud disk held mounted while its account session is online: the
// snapshot is the publication's, and its number is the one the publication recorded.

#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_services.hpp>

#include "../disks/cloud_space.hpp"
#include "snapshot_space.hpp"
#include "state_writes.hpp"

namespace velmora::commands::snapshot_publication_test {
namespace {

using testing::failed;

// Takes snapshots of a mounted cloud disk and compares an online account session with one that is
// not. The constructor signs in and creates the disk straight through the engine; each test then
// holds it mounted from the cloud space and sends its commands through the page. The disk must be
// released before its snapshot can be deleted.
const nlohmann::json kCloudDisk = {{"name", "Nuvola"}, {"space", "cloud"}};

class SnapshotPublicationTest : public testing::SnapshotSpaceTest {
  protected:
    SnapshotPublicationTest() {
        cloud.sign_in(*state);
        const auto created =
            storage::testing::run_task(engine::create_default_disk(*cloud.space, "Nuvola"));
        EXPECT_TRUE(created) << created.error().message();
    }

    testing::Answer create(const std::string& label) {
        auto args = kCloudDisk;
        args["label"] = label;
        return page.call("snapshot_create", args);
    }

    testing::CloudSpace cloud;
};

TEST_F(SnapshotPublicationTest, TheRecordedNumberIsAnsweredAndDeletedOnceUnmounted) {
    (void)hold_mounted("Nuvola", "cloud", *cloud.space);
    // The first 30 characters end with the comma after the label, so the time and the summary that
    // follow are left out of the comparison.
    EXPECT_EQ(create("pubblicato").text.substr(0, 30), R"({"seq":1,"label":"pubblicato",)");
    EXPECT_GT(cloud.requests("PUT", "/v1/blob"), 0u);
    // The list must show the same number 1 that the creation answered, and the deletion below uses
    // it.
    auto listed = nlohmann::json::parse(page.call("snapshot_list", kCloudDisk).text);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["seq"], 1);
    EXPECT_EQ(listed[0]["label"], "pubblicato");

    release_mounted("Nuvola", "cloud");
    auto args = kCloudDisk;
    args["seq"] = 1;
    const auto deleted = page.call("snapshot_delete", args);
    ASSERT_TRUE(deleted.ok) << deleted.text;
    EXPECT_EQ(page.call("snapshot_list", kCloudDisk), "[]");
}

TEST_F(SnapshotPublicationTest, AWriterStillOpenIsTheCopyInProgressErrorOnlyWhileOnline) {
    const mount::MountHandle& held = hold_mounted("Nuvola", "cloud", *cloud.space);
    const std::uint64_t writer = mount::testing::create_writable(*held.fs, "/copia.bin");
    mount::testing::write_at(*held.fs, writer, 0, "in corso");
    // Online, the open writer stops the publication, and the page gets an encoded error with its
    // own key.
    EXPECT_EQ(create("x"),
              failed(app::i18n_error("err.copia_in_corso.punto", {},
                                     "Una copia è ancora in corso su questo disco: il punto si può "
                                     "creare appena finisce.")));
    // The writer stays open and only the session changes, so the plain sentence below is due to
    // being offline.
    cloud.sign_in(*state, false);
    EXPECT_EQ(create("x"), failed("una copia è ancora in corso su questo disco"));
    // Neither of the two refused calls may leave a record in the live state.
    EXPECT_TRUE(mount::snapshot_records_locked(mount::mount_handle_clone(held)).empty());
}

}  // namespace
}  // namespace velmora::commands::snapshot_publication_test
