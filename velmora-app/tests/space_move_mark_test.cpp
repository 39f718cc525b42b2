/*
 * Checks how an interrupted move of the data folder is finished at the next start. A mark in the
 * new folder names the old one, and `finish_space_move` uses it to remove the old copies of the
 * space's entries and then drops the mark. Files that do not belong to the space, and folders
 * without a usable mark, must be left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_tree.hpp"

namespace velmora::app::space_move_mark_test {
namespace {

namespace fs = std::filesystem;
using testing::files_under;
using testing::Files;
using testing::write_files;

const Files kSpace{{"account", "conto"}, {"disks/ab12/state", "stato"}, {"staged/ab12/c1", "uno"}};

class SpaceMoveMarkTest : public ::testing::Test {
  protected:
    SpaceMoveMarkTest() {
        write_files(old_folder, kSpace);
        write_files(old_folder, {{"note.txt", "resta"}});
        write_files(new_folder, kSpace);
    }

    // Declared before the two paths because their initialisers read it, and members are
    // initialised in declaration order.
    storage::testing::TempFolder folder;
    const fs::path old_folder = folder.path() / "vecchia";
    const fs::path new_folder = folder.path() / "nuova";
};

// The configuration names the new folder: the copies were whole, only the old entries were left.
TEST_F(SpaceMoveMarkTest, AtStartAMoveThatReachedTheConfigurationEndsWithTheOldEntriesGone) {
    // An entry that is a link goes without its target.
    const fs::path kept = folder.path() / "altrove";
    write_files(kept, {{"dentro.txt", "mio"}});
    // "catalog" is one of the entries to clear. Following the link while deleting would destroy
    // the files in `altrove`, which the last check rules out.
    fs::create_directory_symlink(kept, old_folder / "catalog");
    ASSERT_FALSE(mark_space_move(new_folder, old_folder));
    ASSERT_EQ(space_move_origin(new_folder), old_folder);

    finish_space_move(new_folder);
    EXPECT_EQ(files_under(new_folder), kSpace);
    EXPECT_FALSE(space_move_origin(new_folder));
    EXPECT_EQ(files_under(old_folder), (Files{{"note.txt", "resta"}}));
    EXPECT_EQ(files_under(kept), (Files{{"dentro.txt", "mio"}}));
}

TEST_F(SpaceMoveMarkTest, AtStartAFolderWithoutAMarkOrMarkedByItselfKeepsItsEntries) {
    const Files before = files_under(old_folder);
    finish_space_move(old_folder);
    EXPECT_EQ(files_under(old_folder), before);

    // The "." spells the same folder differently. Treating it as another folder would delete the
    // only copy of the space, so the entries must stay while the mark itself goes.
    ASSERT_FALSE(mark_space_move(old_folder, old_folder / "."));
    finish_space_move(old_folder);
    EXPECT_FALSE(space_move_origin(old_folder));
    EXPECT_EQ(files_under(old_folder), before);
}

}  // namespace
}  // namespace velmora::app::space_move_mark_test
