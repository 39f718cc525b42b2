// The commands that change a closed disk's entry, met by a disk mounted at a real drive.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::closed_disk_checks_mount_test {
namespace {

using commands::testing::parse_error_string;
using commands::testing::ParsedError;
using storage::testing::run_task;

// The disk "Disco" mounted at X: in the signed-in local space.
class ClosedDiskChecksMountTest : public commands::testing::DriveSpaceTest {
  protected:
    ClosedDiskChecksMountTest() { EXPECT_EQ(mount("Disco", "X:"), false); }

    std::vector<state::DiskEntry> catalog() const {
        return *run_task(state::load_disk_catalog(space->records()));
    }
};

TEST_F(ClosedDiskChecksMountTest, AMountedDiskIsNeitherDeletedRenamedNorPurged) {
    const auto before = catalog();
    ASSERT_EQ(before.size(), 1u);
    boost::asio::thread_pool blocking(1);
    const auto user_error = [](const std::string& key, const std::string& text) {
        return ParsedError{
            .form = commands::testing::ErrorForm::User, .key = key, .parameters = {}, .text = text};
    };
    const auto error_of = [](const std::expected<void, std::string>& answer) {
        return answer ? std::string("(riuscito)") : answer.error();
    };
    const std::pair<std::string, ParsedError> cases[] = {
        {error_of(run_task(delete_disk(*state, "Disco", "local"))),
         ParsedError{.form = commands::testing::ErrorForm::Plain,
                     .key = "",
                     .parameters = {},
                     .text = "Chiudi il disco prima di eliminarlo."}},
        {error_of(run_task(
             rename_disk(*state, {.name = "Disco", .space = "local", .new_name = "Foto"}))),
         user_error("err.chiudi_prima.rinomina",
                    "Chiudi il disco prima di rinominarlo o modificarne la descrizione.")},
        {error_of(run_task(
             purge_disk(state, blocking.get_executor(), {.name = "Disco", .space = "local"}))),
         user_error("err.chiudi_prima.elimina",
                    "Chiudi il disco prima di eliminarlo definitivamente.")},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(parse_error_string(answer), expected);
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
    EXPECT_EQ(catalog(), before);
    const auto mounted = state->mounts.with([](const auto& mounts) {
        const auto found = mounts.find(app::disk_key("local", "Disco"));
        return found != mounts.end() && found->second->host.has_value();
    });
    EXPECT_TRUE(mounted);
}

}  // namespace
}  // namespace velmora::commands::closed_disk_checks_mount_test
