#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <velmora/app/open_space.hpp>
#include <velmora/app/staged_chunks_move.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::staged_chunks_move_test {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;  // relative path -> content

void write_files(const stdfs::path& root, const Files& files) {
    for (const auto& [name, content] : files) {
        stdfs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << content;
    }
}

Files files_under(const stdfs::path& root) {
    Files files;
    std::error_code error;
    for (stdfs::recursive_directory_iterator item(root, error), end; !error && item != end;
         item.increment(error)) {
        if (!item->is_regular_file()) continue;
        std::ifstream in(item->path(), std::ios::binary);
        files[stdfs::relative(item->path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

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

// The local space stages in its data folder, where the chunks of an earlier version went.
TEST(OpenLocalSpaceTest, StagesInTheDataFolderWithTheApplicationFoldersChunksMovedThere) {
    const storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("LOCALAPPDATA", (folder.path() / "applicazione").string());
    write_files(application_staging_root(), {{"d1/c1", "uno"}});
    Session session;
    session.space_dir = folder.path() / "dati";
    session.local_store = std::make_shared<storage::MemoryStore>();
    session.local_backend = std::make_shared<storage::MemoryBackend>("local");

    const auto space = open_local_space(session);
    const stdfs::path staged = session.space_dir / state::kStagedChunksFolder;
    EXPECT_EQ(space->staging_dir(), staged);
    EXPECT_EQ(files_under(staged), (Files{{"d1/c1", "uno"}}));
    EXPECT_FALSE(stdfs::exists(application_staging_root()));
}

}  // namespace
}  // namespace velmora::app::staged_chunks_move_test
