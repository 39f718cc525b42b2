// The transfer jobs over spaces on local folders of one account.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../failing_runtimes.hpp"
#include "state_writes.hpp"

namespace velmora::commands::transfer_jobs_test {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::run_task;

// Fills the progress parameter of the jobs, which report two counts; these tests check results
// only, so both are dropped.
void no_progress(std::uint64_t, std::uint64_t) {}

// Every space a test opens shares `master_`, so two folders act as two spaces of one account and a
// package exported from one can be imported into the other. Coroutines run on `runtime_`, while
// the jobs are handed the executor of `blocking_`; each pool has a single thread.
class TransferJobsTest : public ::testing::Test {
  protected:
    // The backend comes from the folder itself, so each subfolder of `folder_` gives a space with
    // stores of its own.
    std::shared_ptr<const engine::Space> space_in(const stdfs::path& folder) {
        auto stores = storage::open_local_backend(folder);
        EXPECT_TRUE(stores) << stores.error();
        return app::open_space(master_, stores->store, stores->backend);
    }

    // The disk as the mount holds it, for writing files into it and reading them back.
    mount::MountAccess opened(const std::shared_ptr<const engine::Space>& space,
                              const std::string& name) {
        // Each call opens the disk again from the stores and builds a new state, so a read through
        // it sees what was saved, not what an earlier access still held in memory. No other step
        // here creates "Foto", so opening a name the space does not yet have must give a usable
        // disk.
        auto disk = run_task(engine::open_disk(*space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        return {"", std::make_shared<mount::SharedFs>(fs::fs_state_new(std::move(*disk))),
                std::make_shared<std::mutex>()};
    }

    void write_disk(const std::shared_ptr<const engine::Space>& space, const std::string& name) {
        const mount::MountAccess disk = opened(space, name);
        mount::testing::write_file(*disk.fs, "/mare.txt", "onde e sabbia");
        // The write above changes only this access's state. Without the save, the file would be
        // gone once `disk` is dropped, and an export would not find it.
        mount::save_state(*disk.fs, *disk.save_lock, mount::SaveMode::FullState);
    }

    // Spawns the task on `runtime_` and blocks the calling thread until its future is ready; an
    // exception thrown in the coroutine comes out of `get()`. Call it from the test's thread only:
    // on the single `runtime_` thread it would wait for itself forever.
    template <class T>
    T awaited(Task<T> task) {
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }
    boost::asio::any_io_executor pool() { return blocking_.get_executor(); }

    storage::testing::TempFolder folder_;
    std::shared_ptr<const crypto::LockedKey> master_ =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

// The same file is followed through the whole trip: saved in space "a", packed, described by the
// manifest, imported into "b" and read back there.
TEST_F(TransferJobsTest, APackageIsExportedPeekedAndImportedIntoAnotherSpace) {
    const std::shared_ptr<const engine::Space> source = space_in(folder_.path() / "a");
    const std::shared_ptr<const engine::Space> target = space_in(folder_.path() / "b");
    write_disk(source, "Foto");
    const stdfs::path package = folder_.path() / "Foto.velmora";

    const auto exported = awaited(export_package_job(pool(), app::build_private_runtime, source,
                                                     "Foto", package, no_progress, 1700000000,
                                                     std::make_shared<state::OperationControl>()));
    // Results are nested. The outer one fails when the job could not run, for example without a
    // runtime; the inner one carries the engine's own outcome. Both must be checked before the
    // value is reached with `(*exported)->`.
    ASSERT_TRUE(exported) << exported.error();
    ASSERT_TRUE(*exported) << exported->error();
    EXPECT_GE((*exported)->chunk, 1u);
    EXPECT_TRUE((*exported)->mancanti.empty());

    const auto manifest = awaited(peek_package_job(pool(), target, package));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(*manifest) << manifest->error();
    EXPECT_EQ((*manifest)->nome, "Foto");

    const auto imported = awaited(import_package_job(pool(), app::build_private_runtime, target,
                                                     package, std::nullopt, {{}, 1, 0}, no_progress,
                                                     std::make_shared<state::OperationControl>()));
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_TRUE(*imported) << imported->error();
    EXPECT_EQ((*imported)->nome, "Foto");
    // The import must count as many chunks as the export did, so a package read only in part would
    // show here even if the name is right.
    EXPECT_EQ((*imported)->chunk, (*exported)->chunk);
    // `opened` loads the target disk afresh, so the text found proves that the import reached the
    // stores of "b".
    const auto content = mount::current_text_locked(opened(target, "Foto"), "/mare.txt");
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(std::string(content->begin(), content->end()), "onde e sabbia");
}

TEST_F(TransferJobsTest, ARuntimeThatCannotBeBuiltLeavesTheDestinationUntouched) {
    const std::shared_ptr<const engine::Space> source = space_in(folder_.path() / "a");
    write_disk(source, "Foto");
    const stdfs::path package = folder_.path() / "Foto.velmora";
    const auto exported = awaited(export_package_job(
        pool(), testing::runtimes_failing_with("Too many open files"), source, "Foto", package,
        no_progress, 1700000000, std::make_shared<state::OperationControl>()));
    // Here the outer result is the one that fails, carrying the factory's text unchanged, because
    // the engine never got to start.
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), "Too many open files");
    EXPECT_FALSE(stdfs::exists(package));
    // The only entry allowed is the source space's folder "a"; a temporary left beside the package
    // would make the count 2.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_.path()), stdfs::directory_iterator()),
              1)
        << "no partial package either";
}

// "Nessuno" is never opened or written, so all four jobs meet a missing disk. The two checks give
// the failure as a text, while the move and its finish keep the `CoreError`, whose kind callers
// can still tell apart. In each case the outer result succeeds, since the job itself ran.
TEST_F(TransferJobsTest, EngineFailuresComeAsTextsOrUnchangedAsTheJobSays) {
    const std::shared_ptr<const engine::Space> space = space_in(folder_.path() / "a");
    const auto checked =
        awaited(check_move_source_job(pool(), app::build_private_runtime, space, "Nessuno"));
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_FALSE(*checked);
    EXPECT_EQ(checked->error(), "disco non trovato");
    const auto destination =
        awaited(check_move_destination_job(pool(), app::build_private_runtime, space, "Nessuno"));
    ASSERT_TRUE(destination) << destination.error();
    ASSERT_FALSE(*destination);
    EXPECT_EQ(destination->error(), "disco non trovato");

    const auto moved =
        awaited(move_disk_job(pool(), app::build_private_runtime, space, "Nessuno", {}, 1700000000,
                              no_progress, std::make_shared<state::OperationControl>()));
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_FALSE(*moved);
    EXPECT_EQ(moved->error().kind(), state::CoreError::Kind::DiskNotFound);
    const auto finished =
        awaited(finish_move_job(pool(), app::build_private_runtime, space, "Nessuno", no_progress));
    ASSERT_TRUE(finished) << finished.error();
    ASSERT_FALSE(*finished);
    EXPECT_EQ(finished->error().kind(), state::CoreError::Kind::DiskNotFound);
}

}  // namespace
}  // namespace velmora::commands::transfer_jobs_test
