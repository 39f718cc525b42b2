// The snapshot views over the real WebSocket bridge and real drives: what a view shows, its
// letters, its replacement and its coexistence with the disk's own drive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>

#include "../disks/disk_commands_fixture.hpp"

namespace velmora::commands::snapshot_views_mount_test {
namespace {

using commands::testing::failed;

// The arguments shared by the calls below; with() adds what a single command needs beyond the
// disk's name and space.
const nlohmann::json kDisk = {{"name", "Disco"}, {"space", "local"}};

// Takes the object by value, so kDisk itself stays as it is. A key already there is overwritten:
// with(kDisk, "space", "x") keeps the name and changes only the space.
nlohmann::json with(nlohmann::json args, const std::string& key, nlohmann::json value) {
    args[key] = std::move(value);
    return args;
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text has left the
// stream's buffer and the file is closed when this returns.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every file below `folder` with its size and change time.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> tree_of(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are left out, so only files count in a comparison. The map sorts by path, which
        // makes two results comparable whatever order the iterator walks in.
        if (entry.is_regular_file())
            tree[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return tree;
}

// "Disco" in the local space, closed: snapshot 1 with a.txt "prima", snapshot 2 with a.txt
// "dopo" and b.txt, each written through its drive at X:.
class SnapshotViewsMountTest : public commands::testing::DiskCommandsMountTest {
  protected:
    // A skip in the base SetUp returns from that function only, so it is checked here before a
    // drive is needed. The two mounts at X: also leave two X folders in the explorer's list, which
    // the first test counts.
    void SetUp() override {
        DiskCommandsMountTest::SetUp();
        if (IsSkipped()) return;
        write_and_snapshot({{"a.txt", "prima"}}, "uno");
        write_and_snapshot({{"a.txt", "dopo"}, {"b.txt", "nuovo"}}, "due");
    }

    // The files written through the drive at X:, the disk unmounted, then the snapshot.
    void write_and_snapshot(const std::map<std::string, std::string>& files,
                            const std::string& label) {
        ASSERT_EQ(mount("Disco", "X:"), false);
        for (const auto& [name, text] : files) write_text(root() / "X" / name, text);
        // The drive counts a file just written as a copy in progress for a moment.
        ASSERT_TRUE(eventually([&] { return page.call("unmount_disk", kDisk) == "null"; }));
        const auto taken = page.call("snapshot_create", with(kDisk, "label", label));
        ASSERT_TRUE(taken.ok) << taken.text;
    }

    // The kept versions of the disk's files dropped, so that snapshot 1 alone holds "prima".
    void forget_kept_versions() {
        // Works on the stored disk directly through the engine, so the disk must be closed here.
        // Without this step the kept versions could still hold the chunks of "prima", and deleting
        // snapshot 1 might release nothing.
        auto disk = storage::testing::run_task(engine::open_existing_disk(*space, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        disk->inode_versions.clear();
        ASSERT_TRUE(storage::testing::run_task(engine::save_disk_state(*disk)));
    }

    // Views and the disks' own drives share one table and differ by key, so only the keys that
    // is_view_key accepts are counted.
    std::size_t view_entries() {
        return state->mounts.with([](const auto& mounts) {
            std::size_t views = 0;
            for (const auto& [key, handle] : mounts) views += app::is_view_key(key) ? 1 : 0;
            return views;
        });
    }
};

TEST_F(SnapshotViewsMountTest, AViewShowsTheSnapshotsFilesReadOnlyAndOpensExplorerOnIt) {
    // Answers are compared as JSON text, so the quotes belong to the expected value. Letters are
    // tried from Z downwards.
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 1)), "\"Z:\"");
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "prima");
    EXPECT_FALSE(std::filesystem::exists(root() / "Z" / "b.txt"));
    const int written = ::open((root() / "Z" / "c.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    // errno is copied at once, before another call can change it.
    const int error = errno;
    EXPECT_EQ(written, -1);
    EXPECT_EQ(error, EROFS);
    if (written >= 0) ::close(written);
    // The two X come from the mounts in SetUp, the Z from opening the view.
    EXPECT_EQ(explorer.folders(), drives({'X', 'X', 'Z'}));

    EXPECT_EQ(page.call("snapshot_view_status", kDisk), R"({"drive":"Z:","seq":1})");
    // The space "x" reaches the same view as "local". Opening it again shows the folder a second
    // time without starting another view.
    EXPECT_EQ(page.call("snapshot_view_open", with(kDisk, "space", "x")), "null");
    EXPECT_EQ(explorer.folders(), drives({'X', 'X', 'Z', 'Z'}));
    EXPECT_EQ(page.call("snapshot_close_view", kDisk), "null");
    EXPECT_FALSE(drive_live('Z'));
    EXPECT_EQ(page.call("snapshot_view_status", kDisk), "null");
}

TEST_F(SnapshotViewsMountTest, ASecondViewReplacesTheFirstOnItsLetter) {
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 1)), "\"Z:\"");
    // The first view closes before a letter is chosen for the second, so Z is free again; with
    // both open the answer would be Y.
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 2)), "\"Z:\"");
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "dopo");
    EXPECT_EQ(view_entries(), 1U);
    EXPECT_EQ(page.call("snapshot_view_status", kDisk), R"({"drive":"Z:","seq":2})");
}

TEST_F(SnapshotViewsMountTest, TheFirstFreeLetterSkipsTheTablesInAnyCaseAndTheSystemsOwn) {
    auto held = std::make_shared<mount::MountHandle>();
    // Only the table knows this letter, in lower case and with no drive behind it, so the search
    // has to compare letters without regard to case.
    held->mount_point = "z:";
    state->mounts.with([&](auto& mounts) { mounts[{"local", "Altro"}] = held; });
    // A plain file where the Y drive would appear makes that letter taken on the system's side.
    // With Z held by the table, the search goes on to X, which SetUp left free.
    write_text(root() / "Y", "non una cartella");
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 1)), "\"X:\"");
}

TEST_F(SnapshotViewsMountTest, TheDisksDriveAndItsViewCoexistAndAViewIsNoMountOfTheDisk) {
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 1)), "\"Z:\"");
    ASSERT_EQ(mount("Disco", "X:"), false);
    // The disk's drive shows the current files while the view stays on snapshot 1, so the same
    // name reads differently on the two letters.
    EXPECT_EQ(read_text(root() / "X" / "a.txt"), "dopo");
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "prima");
    // One call is enough here, unlike in write_and_snapshot: nothing was written through this
    // drive, so no copy counts as in progress.
    ASSERT_EQ(page.call("unmount_disk", kDisk), "null");
    EXPECT_TRUE(drive_live('Z'));

    // With only the view open the disk is closed: its snapshots change.
    const auto deleted = page.call("snapshot_delete", with(kDisk, "seq", 2));
    EXPECT_TRUE(deleted.ok) << deleted.text;
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "prima");
}

TEST_F(SnapshotViewsMountTest, ASnapshotShownInAViewKeepsItsDataUntilTheViewGoes) {
    // Needed for the last part of the test, where deleting snapshot 1 must release chunks that
    // nothing else holds.
    forget_kept_versions();
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 1)), "\"Z:\"");
    const auto refused = page.call("snapshot_delete", with(kDisk, "seq", 1));
    ASSERT_FALSE(refused.ok) << refused.text;
    // The refusal is compared in its parsed form, so its kind, key, empty parameters and Italian
    // text are all fixed.
    EXPECT_EQ(
        commands::testing::parse_error_string(refused.text),
        (commands::testing::ParsedError{
            .form = commands::testing::ErrorForm::User,
            .key = "err.punto.in_vista",
            .parameters = {},
            .text = "Il punto è aperto in una visualizzazione: chiudila prima di eliminarlo."}));
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "prima");

    // Once the view shows another snapshot, the one it showed goes with its only data.
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 2)), "\"Z:\"");
    const auto deleted = page.call("snapshot_delete", with(kDisk, "seq", 1));
    ASSERT_TRUE(deleted.ok) << deleted.text;
    // A count above zero shows that the content really went, and was not merely unlisted.
    EXPECT_GT(nlohmann::json::parse(deleted.text)["chunks_removed"].get<std::uint64_t>(), 0U);
    EXPECT_EQ(read_text(root() / "Z" / "a.txt"), "dopo");
}

TEST_F(SnapshotViewsMountTest, NothingIsStoredInAViewsWholeLife) {
    // Taken after SetUp has stored both snapshots, so a difference at the end can only come from
    // opening, reading or closing the view. A file rewritten with the same bytes would still show
    // through its change time.
    const auto before = tree_of(spaces());
    EXPECT_EQ(page.call("snapshot_view", with(kDisk, "seq", 2)), "\"Z:\"");
    EXPECT_EQ(read_text(root() / "Z" / "b.txt"), "nuovo");
    EXPECT_EQ(page.call("snapshot_close_view", kDisk), "null");
    EXPECT_EQ(tree_of(spaces()), before);
}

TEST_F(SnapshotViewsMountTest, ViewsOfTwoDisksStartedAtOnceGetTwoLetters) {
    ASSERT_TRUE(storage::testing::run_task(engine::create_default_disk(*space, "Altro")));
    // Calls open_view directly, below the page, so that two threads can be choosing a letter at
    // the same moment. The name is captured by copy because the thread outlives this call's
    // reference to it.
    auto start = [&](const std::string& name) {
        return std::async(std::launch::async, [this, name] {
            auto disk = storage::testing::run_task(engine::open_existing_disk(*space, name));
            // A failed opening comes back as the error value, so the main thread reports it in the
            // same way as an error of open_view.
            if (!disk)
                return std::expected<std::string, std::string>(
                    std::unexpected(disk.error().message()));
            return open_view(*state, app::view_key(app::ViewKind::snapshot, "local", name),
                             std::move(*disk));
        });
    };
    auto first = start("Disco");
    auto second = start("Altro");
    // A start that hangs is reported here, before get() would wait for it without limit.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto one = first.get();
    const auto two = second.get();
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(two) << two.error();
    EXPECT_NE(*one, *two);
    // Which disk gets Z depends on the timing, so the letters are compared as a set: Z and Y, in
    // either order.
    EXPECT_EQ(std::set<std::string>({*one, *two}), (std::set<std::string>{"Z:", "Y:"}));
}

}  // namespace
}  // namespace velmora::commands::snapshot_views_mount_test
