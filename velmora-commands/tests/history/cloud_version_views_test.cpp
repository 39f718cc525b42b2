// What only the cloud version views do, where no drive has to start: the cloud space whatever
// the space text, and the refusals after the old view has closed.

#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/storage/offline_store.hpp>

#include "cloud_history_space.hpp"

namespace velmora::commands::cloud_version_views_test {
namespace {

using nlohmann::json;
using testing::failed;

class CloudVersionViewsTest : public testing::CloudHistoryTest {
  protected:
    // Plants a view that is already open without starting a drive: a mount handle at Y: under the
    // view's key, and version 3 noted for the disk. Both tables are filled because a view has an
    // entry in each. The member view is declared further down but is initialized before this body
    // runs, so it can be used as the key here.
    CloudVersionViewsTest() {
        create_cloud_disk("Nuvola");
        auto held = std::make_shared<mount::MountHandle>();
        held->mount_point = "Y:";
        state->mounts.with([&](auto& mounts) { mounts[view] = held; });
        state->version_views.with([](auto& views) { views[{"cloud", "Nuvola"}] = 3; });
    }

    [[nodiscard]] json version(std::uint64_t at) const {
        return {{"name", "Nuvola"}, {"space", "cloud"}, {"at", at}};
    }

    const app::DiskKey view = app::view_key(app::ViewKind::cloud_version, "cloud", "Nuvola");
};

TEST_F(CloudVersionViewsTest, WithoutAnAccountTheOldViewStillCloses) {
    // With no cloud session the command can only fail, yet the planted view must be gone
    // afterwards: the old view is closed even when no new one can follow.
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("cloud_view_disk_version", version(1)),
              failed(app::i18n_error("err.cloud.non_connesso", {},
                                     "Non connesso a un account Velmora.")));
    EXPECT_TRUE(table_keys().empty());
    EXPECT_EQ(page.call("cloud_disk_version_view_open", {{"name", "Nuvola"}, {"space", "cloud"}}),
              "null");
}

TEST_F(CloudVersionViewsTest, TheOfflinePlaceholderStoreGivesItsTextAndNoView) {
    // The space keeps the real master key and chunks, but its records come from the offline
    // placeholder, while the working client is only its mirror.
    auto offline = engine::new_space(cloud.space->master_key(),
                                     std::make_shared<storage::OfflineStore>(), cloud.chunks);
    engine::set_space_mirror_store(*offline, cloud.client);
    cloud.sign_in(*state, false);
    // Done last: sign_in works on the same session, and the move empties offline, which the mirror
    // call above still needs.
    state->session.session.cloud->space = std::move(offline);
    // The disk's key material is read before the version, and the placeholder refuses that.
    EXPECT_EQ(page.call("cloud_view_disk_version", version(1)),
              failed("storage: offline: server non raggiungibile"));
    EXPECT_TRUE(table_keys().empty());
    EXPECT_TRUE(explorer.folders().empty());
}

// "Solo locale" exists only in the local space. If the space text were followed, the "local" round
// would find it; both rounds must answer not found.
TEST_F(CloudVersionViewsTest, TheDiskIsTheCloudSpacesWhateverTheSpaceText) {
    ASSERT_TRUE(storage::testing::run_task(engine::create_default_disk(*space, "Solo locale")));
    for (const char* space_text : {"local", "cloud"}) {
        const json args = {{"name", "Solo locale"}, {"space", space_text}, {"at", 1}};
        EXPECT_EQ(page.call("cloud_view_disk_version", args), failed("disco non trovato"))
            << space_text;
    }
    // The planted view belongs to "Nuvola", so requests for a disk of another name leave it open.
    EXPECT_EQ(table_keys(), std::vector<app::DiskKey>{view});
}

}  // namespace
}  // namespace velmora::commands::cloud_version_views_test
