// The commands that change a closed disk's entry, met by a disk whose drive is detached while
// its worker still holds blocks to upload (a handle without a drive, no FUSE involved).

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <sstream>
#include <thread>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/rename_disk.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>

#include "disk_catalog_fixture.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::commands::closed_disk_checks_test {
namespace {

using storage::testing::run_task;
using Answer = std::expected<void, std::string>;

// Binary mode leaves line endings as they are, so a search text ending in "\n" matches exactly. A
// file that cannot be opened gives an empty text, which makes such a search fail rather than
// throw.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds disk "W" through two sessions: the first writes three files, the second takes over the
// disk with their blocks still unsent and finalises without a drive. The handle is then registered
// in `mounts`, where the commands under test meet it.
class ClosedDiskChecksTest : public testing::DiskCatalogTest {
  protected:
    ClosedDiskChecksTest() {
        log.switch_optional_lines(true);
        EXPECT_EQ(run_task(create_disk(*state, "W")), Answer{});
        auto disk = run_task(engine::open_existing_disk(*space, "W"));
        // Nothing below can be built without the disk, and a throw from the constructor makes the
        // test fail before its body runs.
        if (!disk) throw std::runtime_error(disk.error().message());
        // The storage refuses every upload as unreachable: what is written stays pending.
        for (auto operation :
             {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
            // The faults are added after create_disk has run, so the creation itself is not hit by
            // them.
            backend->add_fault(operation, storage::Fault::fail(storage::StorageError::offline()));
        }
        auto writer = mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        mount::mark_purged(*writer);
        // Each file holds its own path as content, so the three contents differ; the tests count 3
        // pending blocks from them.
        for (const char* name : {"/uno.txt", "/due.txt", "/tre.txt"}) {
            mount::testing::write_file(*writer->fs, name, name);
        }
        // The disk is moved out before the writer is released, so the unsent blocks pass to the
        // second session instead of going away with the first.
        state::OpenDisk staged = std::move(writer->fs->state.disk);
        writer.reset();
        handle = mount::start_background_session(std::move(staged), mount::SnapshotPolicy{});
        // Its worker finds the storage unreachable, finalises and ends, the blocks still
        // pending: nothing else holds the disk's lock from then on.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 20 ms for at most 20 seconds; if the worker never finalises, the EXPECT
        // below reports it instead of the test hanging here.
        while (!mount::mount_finalized_get(*handle) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(mount::mount_finalized_get(*handle));
        // From here the handle has two owners, the map and the fixture, which the purge test has
        // to take into account.
        state->mounts.with([&](auto& mounts) { mounts[app::disk_key("local", "W")] = handle; });
        // Taken last, so the comparison baseline already includes "W".
        catalog_before = catalog();
    }
    ~ClosedDiskChecksTest() override {
        // Both owners are let go in the destructor body, while the log and the base fixture still
        // exist; members and base are destroyed only after it.
        handle.reset();
        state->mounts.with([](auto& mounts) { mounts.clear(); });
    }

    // A refusal must leave no operation, the same catalog and the handle still registered.
    void expect_nothing_changed() {
        EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
        EXPECT_EQ(catalog(), catalog_before);
        EXPECT_TRUE(state->mounts.with(
            [](const auto& mounts) { return mounts.contains(app::disk_key("local", "W")); }));
    }

    mount::testing::ScopedLog log;
    std::shared_ptr<mount::MountHandle> handle;
    std::vector<state::DiskEntry> catalog_before;
};

TEST_F(ClosedDiskChecksTest, DeleteAndRenameWaitForTheUploadsToEnd) {
    // Pins the setup first: the 3 in the expected message comes from this count.
    ASSERT_EQ(mount::pending_upload_count_locked(*handle), 3u);
    EXPECT_EQ(run_task(delete_disk(*state, "W", "local")),
              std::unexpected("Sincronizzazione in corso (3 blocchi da caricare): attendi che "
                              "finisca, poi elimina."));
    expect_nothing_changed();

    const auto refused =
        run_task(rename_disk(*state, {.name = "W", .space = "local", .new_name = "X"}));
    ASSERT_FALSE(refused);
    const auto parsed = commands::testing::parse_error_string(refused.error());
    EXPECT_EQ(parsed.form, commands::testing::ErrorForm::User);
    EXPECT_EQ(parsed.key, "err.chiudi_prima.rinomina");
    EXPECT_TRUE(parsed.parameters.empty());
    EXPECT_EQ(parsed.text, "Chiudi il disco prima di rinominarlo o modificarne la descrizione.");
    // Checked again after the second refusal, so a change made by the rename is not mistaken for
    // one made by the delete.
    expect_nothing_changed();
}

TEST_F(ClosedDiskChecksTest, APurgeStopsTheWorkerWithoutItsUploads) {
    const std::weak_ptr<mount::MountHandle> watched = handle;
    // The fixture gives up its share, leaving the map's. The weak pointer can then show whether
    // the purge really released the handle; with the fixture still holding it, `expired` could
    // never be true.
    handle.reset();
    boost::asio::thread_pool blocking(1);
    EXPECT_EQ(run_task(purge_disk(state, blocking.get_executor(), {.name = "W", .space = "local"})),
              Answer{});
    EXPECT_TRUE(watched.expired()) << "released";
    EXPECT_TRUE(state->mounts.with([](const auto& mounts) { return mounts.empty(); }));
    // The newline in the searched text fixes the end of the line, so nothing may follow the name.
    EXPECT_NE(read_file(log.folder() / "elsewhere.log")
                  .find("[timing] purge.drenaggio_abbandonato name=W\n"),
              std::string::npos);
    const std::string trace = log.text();
    // Two sides of one claim: the trace must say the uploads were abandoned, and must have no
    // drain step at all.
    EXPECT_NE(trace.find(" abbandonato=1"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("unmount.drain"), std::string::npos) << "no upload at the release";
    // The entry must be gone altogether; one merely marked as deleted would still carry the name
    // and fail here.
    for (const state::DiskEntry& entry : catalog()) EXPECT_NE(entry.name, "W");
}

}  // namespace
}  // namespace velmora::commands::closed_disk_checks_test
