/*
 * Checks that staged chunks move from one root to another without losing content. The table of
 * cases compares whole file trees before and after `move_staged_chunks`, including disks that both
 * roots hold. Another test puts the roots on different file systems, where a rename cannot work,
 * and interrupts the copy partway. The last one opens a local space and checks that this triggers
 * the move into its data folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <velmora/app/open_space.hpp>
#include <velmora/app/staged_chunks_move.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/file_size_cut.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_tree.hpp"

namespace velmora::app::staged_chunks_move_test {
namespace {

namespace stdfs = std::filesystem;
using testing::files_under;
using testing::Files;
using testing::write_files;

// Each tree maps relative paths to file contents. The name also becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct Case {
    const char* name;
    Files old_root;
    Files new_root;
    Files moved;  // the new root afterwards
};

class StagedChunksMoveTest : public ::testing::TestWithParam<Case> {};

TEST_P(StagedChunksMoveTest, EveryChunkEndsInTheNewRootAndTheOldOneGoes) {
    const storage::testing::TempFolder folder;
    const stdfs::path from = folder.path() / "vecchia";
    const stdfs::path to = folder.path() / "nuova";
    write_files(from, GetParam().old_root);
    write_files(to, GetParam().new_root);

    // In the case where both roots hold `d1`, `c1` exists on both sides and `c2` only in the old
    // root. The result has each once, keeps the new root's `d2`, and the old root is gone.
    move_staged_chunks(from, to);
    EXPECT_EQ(files_under(to), GetParam().moved);
    EXPECT_FALSE(stdfs::exists(from));
}

INSTANTIATE_TEST_SUITE_P(
    StagedChunksMove, StagedChunksMoveTest,
    ::testing::Values(
        Case{"ADiskTheNewRootLacks",
             {{"d1/c1", "uno"}, {"d1/staging/c1", ""}},
             {},
             {{"d1/c1", "uno"}, {"d1/staging/c1", ""}}},
        Case{"ADiskBothRootsHold",
             {{"d1/c1", "uno"}, {"d1/c2", "due"}, {"d1/staging/c2", ""}},
             {{"d1/c1", "uno"}, {"d2/c3", "tre"}},
             {{"d1/c1", "uno"}, {"d1/c2", "due"}, {"d1/staging/c2", ""}, {"d2/c3", "tre"}}},
        Case{"NoOldRoot", {}, {{"d1/c1", "uno"}}, {{"d1/c1", "uno"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A folder on the shared memory file system, for moves across file systems; removed at the end.
class MemoryFolder {
  public:
    MemoryFolder() {
        std::string pattern = "/dev/shm/velmora-test-XXXXXX";
        // `mkdtemp` writes the chosen name over the X's in place, so it needs a writable string.
        // On failure it returns null and `path_` stays empty, which the test reads as a reason to
        // skip.
        if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~MemoryFolder() {
        // The overload taking an error code reports a failed removal without throwing, as a
        // destructor must not throw.
        std::error_code ignored;
        if (!path_.empty()) stdfs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;

    [[nodiscard]] const stdfs::path& path() const { return path_; }

  private:
    stdfs::path path_;
};

bool on_one_file_system(const stdfs::path& a, const stdfs::path& b) {
    struct stat first {};
    struct stat second {};
    // A failed `stat` also counts as one file system, so the test is skipped when the two devices
    // cannot be compared.
    return ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0 ||
           first.st_dev == second.st_dev;
}

// The only copy of content the storages refused must survive a crash in the middle of its copy.
TEST(StagedChunksMoveAcrossTest, AChunkWhoseCopyACrashCutIsCopiedWholeTheNextTime) {
    const MemoryFolder memory;
    const storage::testing::TempFolder folder;
    if (memory.path().empty() || on_one_file_system(memory.path(), folder.path()))
        GTEST_SKIP() << "no second file system";
    const stdfs::path from = memory.path() / "vecchia";
    const stdfs::path to = folder.path() / "nuova";
    // At 65536 bytes the chunk is far above the 4096-byte limit used below, so its copy cannot
    // complete in the first run.
    const std::string chunk(64 * 1024, 'c');
    const Files staged{{"d1/c1", chunk}, {"d1/staging/c1", ""}};
    write_files(from, staged);
    stdfs::create_directories(to / "d1");

    ASSERT_TRUE(storage::testing::cut_at_file_size(4096, [&] { move_staged_chunks(from, to); }));
    // The second run meets whatever the first left behind. It must not take a cut copy for a chunk
    // already moved, or it would delete the whole one in the old root.
    move_staged_chunks(from, to);
    EXPECT_EQ(files_under(to), staged);
    EXPECT_FALSE(stdfs::exists(from));
}

// The local space stages in its data folder, where the chunks of an earlier version went.
TEST(OpenLocalSpaceTest, StagesInTheDataFolderWithTheApplicationFoldersChunksMovedThere) {
    const storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    // Set before `application_staging_root` is first called, so that the root lies inside the
    // temporary folder and the user's real one is not touched.
    env.set("LOCALAPPDATA", (folder.path() / "applicazione").string());
    write_files(application_staging_root(), {{"d1/c1", "uno"}});
    Session session;
    session.space_dir = folder.path() / "dati";
    session.local_store = std::make_shared<storage::MemoryStore>();
    session.local_backend = std::make_shared<storage::MemoryBackend>("local");

    // Opening the space performs the move itself: the old chunks are already in the new folder
    // when the call returns.
    const auto space = open_local_space(session);
    const stdfs::path staged = session.space_dir / state::kStagedChunksFolder;
    EXPECT_EQ(space->staging_dir(), staged);
    EXPECT_EQ(files_under(staged), (Files{{"d1/c1", "uno"}}));
    EXPECT_FALSE(stdfs::exists(application_staging_root()));
}

}  // namespace
}  // namespace velmora::app::staged_chunks_move_test
