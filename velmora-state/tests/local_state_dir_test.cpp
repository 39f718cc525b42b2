/*
 * Checks the folder that holds a disk's local state, as a "state" file, an "unpublished" marker,
 * or both. Writing goes through ".state.tmp" and a rename, so the tests look for leftovers after
 * success and failure. The marker test then walks the combinations of the two names through
 * marking and clearing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::state::local_state_dir_test {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempFolder;

class LocalStateDirTest : public ::testing::Test {
  protected:
    // The content is arbitrary, since the marker test looks only at which names exist.
    void create(const char* name) { std::ofstream(folder_.path() / name) << "old"; }
    [[nodiscard]] bool has(const char* name) const { return fs::exists(folder_.path() / name); }

    TempFolder folder_;
    // Built from the path of folder_, which must therefore be declared before it.
    LocalStateDir local{folder_.path()};
};

TEST_F(LocalStateDirTest, StateIsWrittenWholeThroughItsTemporaryName) {
    EXPECT_FALSE(state_file_exists(local));
    EXPECT_EQ(read_state_file(local), std::nullopt);

    const std::vector<std::uint8_t> first = {1, 2, 3};
    const std::vector<std::uint8_t> second = {9};
    // The write returns an error value, so false means success.
    EXPECT_FALSE(write_state_file(local, first));
    EXPECT_FALSE(write_state_file(local, second));
    // The shorter second state replaces the first whole: {9}, with no bytes of {1, 2, 3} left
    // behind.
    EXPECT_EQ(read_state_file(local), second);
    EXPECT_TRUE(state_file_exists(local));
    EXPECT_FALSE(has(".state.tmp"));
}

TEST_F(LocalStateDirTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    // A folder with something in it stands where the state file should go, so the final rename
    // cannot succeed.
    fs::create_directories(folder_.path() / "state" / "inside");
    EXPECT_TRUE(write_state_file(local, std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(fs::exists(folder_.path() / "state" / "inside"));
    EXPECT_FALSE(has(".state.tmp"));
}

TEST_F(LocalStateDirTest, AFolderThatIsNotThereHoldsNoState) {
    const LocalStateDir missing{folder_.path() / "missing"};
    // Writing does not create the missing folder; it reports an error.
    EXPECT_TRUE(write_state_file(missing, std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(local_state_present(missing));
    EXPECT_FALSE(local_state_exists_at(missing.dir));
    EXPECT_FALSE(mark_unpublished(missing));
}

TEST_F(LocalStateDirTest, MarkersMoveBetweenTheThreeStates) {
    struct Case {
        const char* name;
        std::vector<const char*> before;
        bool state_existed;
        bool state_after;
        bool unpublished_after;
    };
    const Case cases[] = {
        {"empty stays empty", {}, false, false, false},
        {"state becomes unpublished", {"state"}, true, false, true},
        {"unpublished stays", {"unpublished"}, false, false, true},
        {"both become unpublished", {"state", "unpublished"}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one folder, so each starts by clearing what the previous one left.
        clear_local_state(local);
        for (const char* name : c.before) create(name);
        EXPECT_EQ(local_state_present(local), !c.before.empty());

        // The result tells whether a state file was there to convert, not whether the marker
        // exists now: in the third case it is false although "unpublished" stays.
        EXPECT_EQ(mark_unpublished(local), c.state_existed);
        EXPECT_EQ(has("state"), c.state_after);
        EXPECT_EQ(has("unpublished"), c.unpublished_after);
        EXPECT_EQ(local_state_exists_at(folder_.path()), c.state_after || c.unpublished_after);

        clear_local_state(local);
        EXPECT_FALSE(local_state_present(local));
    }
}

}  // namespace
}  // namespace velmora::state::local_state_dir_test
