/*
 * Runs the two loops that carry exported files out of a disk: one writes them into a folder, the
 * other hands their contents over for an archive. Each item has a path, a read plan and an
 * outcome; items whose outcome is already decided pass straight through, and queued ones are read
 * from a memory back end and reported through a sink. The loops are coroutines driven by a local
 * io_context, and the folder writer shares its destination, control, counter and limits through
 * one FolderExport. Most cases look at the real folder afterwards, for content, for leftover
 * temporaries and for files that must not have changed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <velmora/engine/export_loops.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"

namespace velmora::engine::export_loops_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A disk with one fragment per chunk on a memory back end behind a fault wrapper, and an
// export destination inside a fresh temporary folder.
class ExportLoopsTest : public ::testing::Test {
  protected:
    // Whatever an earlier run left under the same name is cleared first, since the tests also
    // assert that certain files do not exist.
    ExportLoopsTest() {
        disk_.backends = {faulty_};
        disk_.data_count = 1;
        disk_.parity_count = 0;
        fs::remove_all(root_);
        fs::create_directories(shared_.destination);
    }
    ~ExportLoopsTest() override { fs::remove_all(root_); }

    // Seals the content as a single chunk and plans a read of the whole file. The outcome keeps
    // its default, which leaves the item for the loop to work on.
    ExportItem queued(std::string path, const Bytes& content) {
        const state::FileNode node = testing::sealed_node(disk_, content, {content.size()});
        return {.path = std::move(path), .plan = node_read_plan(disk_, node, 0, node.size)};
    }

    // Runs the folder writer to its end; the outcomes by item position.
    std::map<std::size_t, ExportOutcome> write_all(std::vector<ExportItem> items) {
        // The total has to be taken here, before the items are moved into the coroutine.
        shared_.total = items.size();
        std::map<std::size_t, ExportOutcome> outcomes;
        asio::io_context io;
        asio::co_spawn(io, write_files_to_folder(std::move(items), shared_, sink_into(outcomes)),
                       asio::detached);
        // Returns once the coroutine has no work left, so the outcomes are complete. They are
        // declared outside it because the sink writes to them by reference.
        io.run();
        return outcomes;
    }

    // Outcomes are keyed by item position, so the order in which files finish does not matter. If
    // an item were reported twice, emplace would keep the first outcome.
    static ResultSink<ItemOutcome> sink_into(std::map<std::size_t, ExportOutcome>& outcomes) {
        return [&outcomes](ItemOutcome done) {
            outcomes.emplace(done.item, std::move(done.outcome));
            return true;
        };
    }

    // The declaration order matters: the fault wrapper takes the memory back end, and further down
    // the export settings take their destination from root_.
    std::shared_ptr<storage::MemoryBackend> memory_ =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(memory_);
    state::OpenDisk disk_ = state::testing::empty_disk();
    // The running test's name is part of the path, so different tests work in different folders.
    fs::path root_ =
        fs::temp_directory_path() /
        ("velmora-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FolderExport shared_{.destination = root_ / "dest",
                         .control = std::make_shared<state::OperationControl>(),
                         .finished = std::make_shared<std::atomic<std::uint64_t>>(0),
                         .progress = {},
                         .total = 0};
};

ExportItem decided(std::string path, ExportOutcome outcome) {
    return {.path = std::move(path), .outcome = std::move(outcome), .plan = {}};
}

// A file that is absent or unreadable gives no bytes, so comparing the result with non-empty
// content also proves that the file exists.
Bytes file_bytes(const fs::path& path) {
    return storage::read_file(path).value_or(Bytes{});
}

TEST_F(ExportLoopsTest, PathsLandBelowTheDestinationOrAreRefused) {
    const Bytes content = testing::random_bytes(1000, 1);
    std::vector<ExportItem> items;
    items.push_back(queued("Documenti/lettera.txt", content));
    // Leading and doubled slashes are dropped, so this lands at Foto/2026/mare.jpg below the
    // destination and is not taken as an absolute path.
    items.push_back(queued("//Foto//2026///mare.jpg", content));
    items.push_back(queued("../fuori.txt", content));
    // A single dot would do no harm to the location, but it is refused just like the two dots
    // above.
    items.push_back(queued("a/./b.txt", content));
    items.push_back(decided("mancante.txt", ExportIncomplete{}));
    items.push_back(decided("presente.txt", ExportAlreadyPresent{}));
    // Still queued but without a read plan: there is nothing to read, and it ends as stopped
    // rather than failed.
    items.push_back({.path = "senza-piano.txt", .outcome = ExportQueued{}, .plan = {}});

    const auto outcomes = write_all(std::move(items));

    ASSERT_EQ(outcomes.size(), 7U);
    EXPECT_EQ(std::get<ExportWritten>(outcomes.at(0)).length, content.size());
    EXPECT_EQ(std::get<ExportWritten>(outcomes.at(1)).length, content.size());
    EXPECT_TRUE(std::holds_alternative<ExportFileFailed>(outcomes.at(2)));
    EXPECT_TRUE(std::holds_alternative<ExportFileFailed>(outcomes.at(3)));
    EXPECT_TRUE(std::holds_alternative<ExportIncomplete>(outcomes.at(4)));
    EXPECT_TRUE(std::holds_alternative<ExportAlreadyPresent>(outcomes.at(5)));
    EXPECT_TRUE(std::holds_alternative<ExportStopped>(outcomes.at(6)));

    EXPECT_EQ(file_bytes(shared_.destination / "Documenti" / "lettera.txt"), content);
    EXPECT_EQ(file_bytes(shared_.destination / "Foto" / "2026" / "mare.jpg"), content);
    // This is where the path with two dots would have ended up, one level above the destination.
    EXPECT_FALSE(fs::exists(root_ / "fuori.txt"));
    // The refusal comes before any parent folder is made, so not even an empty one is left behind.
    EXPECT_FALSE(fs::exists(shared_.destination / "a"));
    // The walk starts at the root and not at the destination, so a temporary left outside the
    // destination would be found too.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_EQ(entry.path().string().find(".velmora-parte"), std::string::npos) << entry.path();
    }
}

TEST(ExportPathsTest, TemporaryFileSitsHiddenBesideTheTarget) {
    // The tag stands between the file's name and the suffix, so two exports with different tags
    // use different temporary names for the same target.
    EXPECT_EQ(export_temporary_path("/d/Foto/mare.jpg", "5e"),
              fs::path("/d/Foto/.mare.jpg.5e.velmora-parte"));
    const std::string tag = new_export_temporary_tag();
    EXPECT_EQ(tag.size(), 32U);
    EXPECT_NE(tag, new_export_temporary_tag());
    EXPECT_EQ(export_destination("/d", "///x//y"), fs::path("/d/x/y"));
    // This path would stay inside the destination once resolved, but any parent step is refused
    // without resolving it.
    EXPECT_EQ(export_destination("/d", "x/.."), std::nullopt);
}

TEST_F(ExportLoopsTest, ProgressComesEveryFourFilesAndAtTheLast) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    shared_.progress = [&calls](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
    };
    std::vector<ExportItem> items;
    // With ten files the reports come at 4 and 8, and then at 10 because it is the last, although
    // 10 is not a multiple of four. Items decided beforehand count as finished files too.
    for (int i = 0; i < 10; ++i)
        items.push_back(decided("f" + std::to_string(i), ExportIncomplete{}));

    write_all(std::move(items));

    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{4, 10}, {8, 10}, {10, 10}};
    EXPECT_EQ(calls, expected);
}

TEST_F(ExportLoopsTest, PausedUnitsWaitAndEndAsTheControlSays) {
    for (const bool resume : {true, false}) {
        const Bytes content = testing::random_bytes(100, 2);
        std::vector<ExportItem> items;
        items.push_back(queued("uno.txt", content));
        items.push_back(decided("deciso.txt", ExportIncomplete{}));
        // The counter lives in the shared settings and would otherwise carry over from the first
        // pass of the loop.
        shared_.finished->store(0);
        shared_.total = items.size();
        // Paused before the coroutine starts, so the queued file meets the pause before any of it
        // is written. The stopping pass comes second, so nothing after it needs the control to run
        // again.
        shared_.control->pause();

        std::map<std::size_t, ExportOutcome> outcomes;
        asio::io_context io;
        asio::co_spawn(io, write_files_to_folder(std::move(items), shared_, sink_into(outcomes)),
                       asio::detached);
        // poll runs what is ready and returns, where run would block on the paused file. That file
        // must keep work pending in the context: a context that runs out of work counts as
        // stopped, and the later run would return at once.
        io.poll();
        ASSERT_EQ(outcomes.size(), 1U) << "only the decided item passes while paused";
        EXPECT_TRUE(std::holds_alternative<ExportIncomplete>(outcomes.at(1)));

        resume ? shared_.control->resume() : shared_.control->stop();
        io.run();
        if (resume) {
            EXPECT_TRUE(std::holds_alternative<ExportWritten>(outcomes.at(0)));
        } else {
            EXPECT_TRUE(std::holds_alternative<ExportStopped>(outcomes.at(0)));
            EXPECT_FALSE(fs::exists(shared_.destination / "uno.txt"));
        }
        // Empties the destination between passes; a file written by the resumed pass would make
        // the stopped pass fail its check that nothing was written.
        fs::remove_all(shared_.destination);
        fs::create_directories(shared_.destination);
    }
}

TEST_F(ExportLoopsTest, FailedWriteLeavesNoTemporaryFileAndKeepsWhatWasThere) {
    const Bytes content = testing::random_bytes(100, 3);
    // A folder at the target cannot be replaced by the file.
    fs::create_directories(shared_.destination / "occupato" / "dentro");
    std::vector<ExportItem> items;
    items.push_back(queued("occupato", content));
    items.push_back(queued("libero", content));

    const auto outcomes = write_all(std::move(items));

    // The system's refusal is reported as text on this one item, and the file after it is still
    // written.
    EXPECT_FALSE(std::get<ExportFileFailed>(outcomes.at(0)).text.empty());
    EXPECT_TRUE(fs::is_directory(shared_.destination / "occupato" / "dentro"));
    // The temporary's name can be worked out here because the tag is kept in the shared settings
    // for the whole export.
    EXPECT_FALSE(
        fs::exists(export_temporary_path(shared_.destination / "occupato", shared_.temporary_tag)));
    EXPECT_EQ(file_bytes(shared_.destination / "libero"), content);
}

// A link planted at a file's temporary name, to a file outside the destination or to none:
// the content never goes through it, the link stays, and the file fails without a target.
TEST_F(ExportLoopsTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
    const Bytes content = testing::random_bytes(300, 7);
    const Bytes outside_bytes = testing::random_bytes(20, 8);
    const fs::path outside = root_ / "fuori";
    for (const bool streamed : {false, true}) {
        // A link to nothing is tried as well because opening it for writing would create the
        // outside file, a different harm from overwriting one that exists.
        for (const bool outside_exists : {true, false}) {
            SCOPED_TRACE(std::string(streamed ? "streamed" : "whole") +
                         (outside_exists ? ", link to a file" : ", link to nothing"));
            fs::remove_all(shared_.destination);
            fs::create_directories(shared_.destination / "Foto");
            fs::remove(outside);
            if (outside_exists) {
                ASSERT_FALSE(storage::write_file(outside, outside_bytes));
            }
            const fs::path target = shared_.destination / "Foto" / "mare.jpg";
            // The link has to sit at the exact name the writer will choose, which is why it is
            // built from the tag in the shared settings.
            const fs::path temporary = export_temporary_path(target, shared_.temporary_tag);
            fs::create_symlink(outside, temporary);
            // The content is 300 bytes, so a limit of 64 sends it down the streamed path, while
            // the normal limit lets it be written whole. Both paths create the temporary and both
            // must refuse the link.
            shared_.whole_file_limit = streamed ? 64 : kExportWholeFileLimit;
            shared_.finished->store(0);
            std::vector<ExportItem> items;
            items.push_back(queued("Foto/mare.jpg", content));

            const auto outcomes = write_all(std::move(items));

            EXPECT_TRUE(std::holds_alternative<ExportFileFailed>(outcomes.at(0)));
            // symlink_status looks at the name itself. Without it, a link to nothing would be
            // followed and reported as no file, hiding a link moved onto the target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temporary)));
            // Covers both harms: an existing outside file must still be there, and an absent one
            // must not have been created.
            EXPECT_EQ(fs::exists(outside), outside_exists);
            if (outside_exists) {
                EXPECT_EQ(file_bytes(outside), outside_bytes);
            }
        }
    }
}

// Files of the user's beside the target, under the names a temporary could have had, are
// never touched: the temporary's name is the export's own.
TEST_F(ExportLoopsTest, TheUsersFilesBesideTheTargetStayAsTheyAre) {
    const Bytes content = testing::random_bytes(300, 10);
    const Bytes users = testing::random_bytes(30, 11);
    // Both names lack the tag that the export's own temporary carries, so neither can collide with
    // it.
    const fs::path names[] = {shared_.destination / "a.velmora-parte",
                              shared_.destination / ".a.velmora-parte"};
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        fs::remove_all(shared_.destination);
        fs::create_directories(shared_.destination);
        for (const fs::path& name : names) ASSERT_FALSE(storage::write_file(name, users));
        shared_.whole_file_limit = streamed ? 64 : kExportWholeFileLimit;
        shared_.finished->store(0);
        std::vector<ExportItem> items;
        items.push_back(queued("a", content));

        const auto outcomes = write_all(std::move(items));

        EXPECT_EQ(std::get<ExportWritten>(outcomes.at(0)).length, content.size());
        EXPECT_EQ(file_bytes(shared_.destination / "a"), content);
        for (const fs::path& name : names) EXPECT_EQ(file_bytes(name), users) << name;
        // Counts the exported file and the user's two; a fourth entry would be a temporary left
        // behind.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shared_.destination))
            ++files;
        EXPECT_EQ(files, 3U) << "no temporary is left";
    }
}

// A parent folder the system cannot make (here a name past the file system's limit) fails
// the file with the system's own text, not as a path the export refuses.
TEST_F(ExportLoopsTest, AParentFolderThatCannotBeMadeGivesTheSystemsText) {
    const Bytes content = testing::random_bytes(100, 9);
    // 300 characters, where common file systems allow 255 bytes for one name, so making the folder
    // fails in the system call.
    const std::string long_folder(300, 'c');
    std::vector<ExportItem> items;
    items.push_back(queued(long_folder + "/a.txt", content));
    items.push_back(queued("b.txt", content));

    const auto outcomes = write_all(std::move(items));

    // The expected text is taken from the standard error code, so the comparison holds in whatever
    // wording the platform uses.
    EXPECT_EQ(std::get<ExportFileFailed>(outcomes.at(0)).text,
              std::make_error_code(std::errc::filename_too_long).message());
    EXPECT_EQ(file_bytes(shared_.destination / "b.txt"), content);
}

TEST_F(ExportLoopsTest, ArchiveReaderGivesContentInItemOrderAndFailuresPerFile) {
    const Bytes first = testing::random_bytes(300, 4);
    const Bytes second = testing::random_bytes(200, 5);
    std::vector<ExportItem> items;
    items.push_back(queued("a", first));
    items.push_back(queued("b", second));
    items.push_back(decided("c", ExportAlreadyPresent{}));
    // The last file's chunk is neither placed nor cached anywhere.
    const Bytes lost = testing::random_bytes(50, 6);
    const state::FileNode unplaced = testing::sealed_node(disk_, lost, {lost.size()}, false);
    items.push_back({.path = "d", .plan = node_read_plan(disk_, unplaced, 0, unplaced.size)});

    // A vector and not a map as elsewhere: the order in which outcomes arrive is part of what is
    // checked.
    std::vector<ItemOutcome> outcomes;
    asio::io_context io;
    asio::co_spawn(io,
                   read_files_for_archive(std::move(items),
                                          [&outcomes](ItemOutcome done) {
                                              outcomes.push_back(std::move(done));
                                              return true;
                                          }),
                   asio::detached);
    io.run();

    ASSERT_EQ(outcomes.size(), 4U);
    // Position and item number agree for all four, so decided and failed files keep their place
    // among those that were read.
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i].item, i);
    // The reader writes nothing to disk; the file's bytes travel inside the outcome for whoever
    // builds the archive.
    EXPECT_EQ(std::get<ExportContentRead>(outcomes[0].outcome).bytes, first);
    EXPECT_EQ(std::get<ExportContentRead>(outcomes[1].outcome).bytes, second);
    EXPECT_TRUE(std::holds_alternative<ExportAlreadyPresent>(outcomes[2].outcome));
    // A chunk that cannot be found anywhere fails its own file with a text, and the files before
    // it are still delivered whole.
    EXPECT_FALSE(std::get<ExportFileFailed>(outcomes[3].outcome).text.empty());
}

}  // namespace
}  // namespace velmora::engine::export_loops_test
