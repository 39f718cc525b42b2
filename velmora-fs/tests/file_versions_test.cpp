/*
 * Checks the history of file versions on a mounted disk: recording them, reading them back, and
 * restoring one as the current content. The fixture's edit helper writes through a handle, closes
 * it and then records the version; restore works on the same state as the open handles, so the
 * tests can compare table, handles and history afterwards. CachedDisk supplies the back end, the
 * injected failures and reload, which shows what was stored and not just held in memory.
 */
#include <gtest/gtest.h>

#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/state/hex_text.hpp>

#include "cached_disk.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::file_versions_test {
namespace {

using storage::BackendOperation;
using testing::CachedDisk;
using testing::MountedDisk;

constexpr std::string_view kVersionNotFound = "core: versione del file non trovata";

// The leading ! keeps an error text from passing for file content in a comparison.
std::string text_of(const FsResult<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "!" + fs_error_text(bytes.error());
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A mounted disk whose content goes to its back end as it is staged, so what it stores can be
// loaded back; files are edited through the drive and recorded as the cleanup does.
class FileVersionsTest : public ::testing::Test {
  protected:
    // The file's content replaced through a writable handle, closed and recorded at `at`.
    void edit(const std::string& path, std::string_view text, std::uint64_t at) {
        const auto opened = mounted_.open(path);
        const std::uint64_t id = opened ? *opened : *mounted_.create(path);
        mounted_.with_state([id](FsState& fs) { mark_handle_writable(fs, id); });
        // The cut comes first so that a shorter text leaves no tail: "cinque" over "quattro" would
        // otherwise read "cinqueo".
        ASSERT_TRUE(mounted_.set_len(id, 0));
        ASSERT_TRUE(mounted_.write(id, 0, text));
        ASSERT_TRUE(mounted_.close(id));
        ASSERT_TRUE(record(path, at));
    }

    FsResult<void> record(const std::string& path, std::uint64_t at) {
        return mounted_.with_state([&](FsState& fs) { return fs_record_version(fs, path, at); });
    }

    // The file's version ids, oldest first.
    std::vector<std::string> ids(const std::string& path) {
        return mounted_.with_state([&](FsState& fs) {
            const std::vector<state::PathVersion> versions = file_versions(fs, path).value();
            std::vector<std::string> listed;
            for (const state::PathVersion& version : versions) {
                // file_versions lists the newest first, so inserting at the front turns the order
                // round.
                listed.insert(listed.begin(), state::to_hex(version.node.bytes));
            }
            return listed;
        });
    }

    std::string version_text(const std::string& path, const std::string& id) {
        return text_of(mounted_.with_state(
            [&](FsState& fs) { return mounted_.run(fs_version_content(fs, path, id)); }));
    }
    std::vector<std::string> version_texts(const std::string& path) {
        std::vector<std::string> texts;
        for (const std::string& id : ids(path)) texts.push_back(version_text(path, id));
        return texts;
    }
    std::string current_text(const std::string& path) {
        return text_of(mounted_.with_state(
            [&](FsState& fs) { return mounted_.run(fs_current_text(fs, path)); }));
    }
    FsResult<void> restore(const std::string& path, const std::string& id) {
        return mounted_.with_state(
            [&](FsState& fs) { return mounted_.run(fs_restore_version(fs, path, id, 900)); });
    }

    CachedDisk disk_;
    // Built from disk_, so it has to be declared after it: members are initialised in the order of
    // declaration.
    MountedDisk mounted_{fs_state_new(disk_.create(false))};
};

TEST_F(FileVersionsTest, AFileEditedFiveTimesKeepsFiveVersionsAndRestoresTheThird) {
    const std::vector<std::string> texts = {"uno", "due", "tre", "quattro", "cinque"};
    for (std::size_t i = 0; i < texts.size(); ++i) edit("/f.txt", texts[i], 100 + i);
    ASSERT_EQ(version_texts("/f.txt"), texts);
    const std::string third = ids("/f.txt")[2];
    EXPECT_EQ(version_text("/f.txt", upper(third)), "tre");
    EXPECT_EQ(current_text("/f.txt"), "cinque");

    // Opened before the restore, to show that a handle already open reads the restored text too.
    // The restore names the path in capitals, so the lookup has to ignore case.
    const std::uint64_t id = *mounted_.open("/f.txt");
    ASSERT_TRUE(restore("/F.TXT", third));
    EXPECT_EQ(current_text("/f.txt"), "tre");
    EXPECT_EQ(mounted_.read_text(id), "tre");
    // Restoring adds a sixth version with the old content and removes nothing, so "quattro" and
    // "cinque" can still be brought back.
    EXPECT_EQ(version_texts("/f.txt"),
              (std::vector<std::string>{"uno", "due", "tre", "quattro", "cinque", "tre"}));

    // The restore is stored at once.
    const state::OpenDisk loaded = disk_.reload();
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/f.txt"), "tre");
    const auto inode = loaded.fat.fat_resolve_path("/f.txt");
    EXPECT_EQ(loaded.inode_versions.at(*inode).size(), 6u);
}

TEST_F(FileVersionsTest, RestoringKeepsBytesAHandleHoldsUnflushedAsAVersion) {
    edit("/f", "uno", 1);
    edit("/f", "due", 2);
    const std::string first = ids("/f")[0];
    const std::uint64_t writer = *mounted_.open("/f");
    mounted_.with_state([writer](FsState& fs) { mark_handle_writable(fs, writer); });
    // Eleven bytes from offset 0 cover the three of "due" completely, so no cut is needed. They
    // stay with the handle, and the table still holds "due" when the restore begins.
    ASSERT_TRUE(mounted_.write(writer, 0, "non salvato"));

    ASSERT_TRUE(restore("/f", first));
    // The handle's bytes are recorded first and the old content after them, so the history grows
    // by two. The handle must also drop its own bytes, or a later close could write "non salvato"
    // over the restored file.
    EXPECT_EQ(version_texts("/f"), (std::vector<std::string>{"uno", "due", "non salvato", "uno"}));
    EXPECT_EQ(current_text("/f"), "uno");
    EXPECT_EQ(mounted_.read_text(writer), "uno");
    EXPECT_EQ(mounted_.with_state([writer](FsState& fs) { return handle_file_size(fs, writer); }),
              3u);
}

TEST_F(FileVersionsTest, RestoringKeepsAClosedCopyStillWaitingToBeStaged) {
    edit("/f", "uno", 1);
    edit("/f", "due", 2);
    mounted_.with_state([](FsState& fs) {
        // Puts the waiting copy in place by hand; size 9 is the length of "in attesa".
        fs.unstaged_files["/f"] = std::make_shared<FileContent>(FileContent{
            .bytes = Loaded{.data = testing::bytes_of("in attesa"), .size = 9, .changed = true}});
    });
    ASSERT_TRUE(restore("/f", ids("/f")[0]));
    EXPECT_EQ(version_texts("/f"), (std::vector<std::string>{"uno", "due", "in attesa", "uno"}));
    EXPECT_EQ(current_text("/f"), "uno");
    // An entry left here could be staged later and undo the restore.
    EXPECT_TRUE(mounted_.with_state([](FsState& fs) { return fs.unstaged_files.empty(); }));
}

TEST_F(FileVersionsTest, RestoringIsRefusedWhenTheUnflushedBytesCannotBeKept) {
    edit("/f", "uno", 1);
    edit("/f", "due", 2);
    const std::uint64_t writer = *mounted_.open("/f");
    mounted_.with_state([writer](FsState& fs) { mark_handle_writable(fs, writer); });
    ASSERT_TRUE(mounted_.write(writer, 0, "non salvato"));
    // Set after the write, which changed only the bytes held by the handle, so the fault hits the
    // restore's attempt to keep them.
    disk_.faulty->add_fault(BackendOperation::PutReturningId,
                            storage::Fault::fail(storage::StorageError::backend("pieno")));

    const FsResult<void> refused = restore("/f", ids("/f")[0]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(fs_error_text(refused.error()), "core: storage: backend: pieno");
    // A refusal must change nothing: the handle still has its unsaved text, the table still has
    // "due", and no third version appears. Once the fault is gone, closing the handle stores the
    // text as usual.
    EXPECT_EQ(mounted_.read_text(writer), "non salvato");
    EXPECT_EQ(current_text("/f"), "due");
    EXPECT_EQ(ids("/f").size(), 2u);

    disk_.faulty->clear_faults();
    ASSERT_TRUE(mounted_.close(writer));
    EXPECT_EQ(current_text("/f"), "non salvato");
}

TEST_F(FileVersionsTest, RestoringTheNewestVersionStoresAndResetsTheHandles) {
    edit("/f", "uno", 1);
    const std::uint64_t reader = *mounted_.open("/f");
    ASSERT_EQ(mounted_.read_text(reader), "uno");
    const std::uint64_t puts = disk_.store->calls(storage::BlobStoreOperation::Put);

    ASSERT_TRUE(restore("/f", ids("/f")[0]));
    // The newest version is already the current content, so no second entry is added. The state is
    // stored all the same, and the handle goes back to NotLoaded, which makes its next read fetch
    // again.
    EXPECT_EQ(ids("/f").size(), 1u);
    EXPECT_GT(disk_.store->calls(storage::BlobStoreOperation::Put), puts);
    EXPECT_EQ(
        mounted_.with_state([reader](FsState& fs) { return fs.handles.at(reader).content->bytes; }),
        (decltype(FileContent::bytes){NotLoaded{}}));
    EXPECT_EQ(mounted_.read_text(reader), "uno");
}

// Having nothing to keep is not an error: unchanged content and an emptied file succeed without
// adding a version, and recording a folder succeeds too. A missing path does fail.
TEST_F(FileVersionsTest, RecordsOnlyANewNonEmptyFileContent) {
    edit("/f", "uno", 1);
    ASSERT_TRUE(record("/f", 2));  // closed again without a change
    EXPECT_EQ(ids("/f").size(), 1u);
    edit("/f", "", 3);  // emptied
    EXPECT_EQ(ids("/f").size(), 1u);

    ASSERT_TRUE(mounted_.with_state([](FsState& fs) { return fs_mkdir(fs, "/d"); }));
    EXPECT_TRUE(record("/d", 4));
    EXPECT_EQ(fs_error_text(record("/missing", 5).error()), "core: fat: non trovato");
    EXPECT_EQ(current_text("/d"), "!core: fat: non è un file");
}

TEST_F(FileVersionsTest, RefusesIdsThatAreNotOneOfTheFilesVersions) {
    edit("/f", "uno", 1);
    edit("/g", "altro", 1);
    const std::string id = ids("/f")[0];
    // One digit short, one too long, a real version of another file, and the right length without
    // hex digits: an id counts only when it is in this file's own history.
    for (const std::string& wrong : {id.substr(1), id + "0", ids("/g")[0], std::string(64, 'z')}) {
        EXPECT_EQ(version_text("/f", wrong), "!" + std::string(kVersionNotFound)) << wrong;
        EXPECT_EQ(fs_error_text(restore("/f", wrong).error()), kVersionNotFound) << wrong;
    }
    // The id is a real one of /f, so the lookup error shows that the missing path is what gets
    // reported.
    EXPECT_EQ(version_text("/missing", id), "!core: fat: non trovato");
    EXPECT_EQ(current_text("/f"), "uno");
}

TEST_F(FileVersionsTest, ARestoreWhoseStoreFailsIsTakenBackAndNoLaterSaveKeepsIt) {
    edit("/f", "uno", 1);
    edit("/f", "due", 2);
    const std::vector<std::string> before = ids("/f");
    // Both kinds of write fail, so the restore cannot be stored whichever of them is used.
    for (const auto op :
         {storage::BlobStoreOperation::Put, storage::BlobStoreOperation::PutCheckpoint})
        disk_.store->fail(op, storage::StorageError::backend("pieno"));

    const FsResult<void> refused = restore("/f", before[0]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(fs_error_text(refused.error()),
              "core: (de)serializzazione dello stato: backend: pieno");
    // Content and history are both put back after the failed store, and full_state_due is left
    // set. The save below must then store "due" with two versions, with no trace of the restored
    // "uno" as a third.
    EXPECT_EQ(current_text("/f"), "due");
    EXPECT_EQ(ids("/f"), before);
    EXPECT_TRUE(mounted_.with_state([](FsState& fs) { return fs.disk.full_state_due; }));

    for (const auto op :
         {storage::BlobStoreOperation::Put, storage::BlobStoreOperation::PutCheckpoint})
        disk_.store->heal(op);
    // Editing another file shows that saving works again without bringing the refused restore
    // along.
    edit("/g", "altro", 3);
    ASSERT_TRUE(mounted_.save());
    const state::OpenDisk loaded = disk_.reload();
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/f"), "due");
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/g"), "altro");
    EXPECT_EQ(loaded.inode_versions.at(*loaded.fat.fat_resolve_path("/f")).size(), 2u);
}

TEST_F(FileVersionsTest, AVersionsPlanCoversItsContentAndItsNameIsTheTablesOwn) {
    ASSERT_TRUE(mounted_.with_state([](FsState& fs) { return fs_mkdir(fs, "/Doc"); }));
    edit("/Doc/Lettera.txt", "prima stesura", 1);
    edit("/Doc/Lettera.txt", "seconda", 2);
    const std::string first = ids("/Doc/Lettera.txt")[0];
    // The plan is made from the state but run outside with_state. It covers the first version
    // although the current text is "seconda", so total is 13, the length of "prima stesura".
    const auto plan = mounted_.with_state(
        [&](FsState& fs) { return fs_version_read_plan(fs, "/doc/lettera.txt", upper(first)); });
    ASSERT_TRUE(plan) << fs_error_text(plan.error());
    EXPECT_EQ(plan->total, std::string_view("prima stesura").size());
    const auto bytes = mounted_.run(engine::execute_read_plan(*plan));
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "prima stesura");

    const auto name = [&](const std::string& path, const std::string& id) {
        return mounted_.with_state([&](FsState& fs) {
            const auto found = fs_version_file_name(fs, path, id);
            return found ? *found : "!" + fs_error_text(found.error());
        });
    };
    // The name comes back in the table's spelling, not as the caller typed it. The id is still
    // checked: a folder, or an id one digit short, gives the version error, while an unknown path
    // fails in the lookup.
    EXPECT_EQ(name("/doc/LETTERA.TXT", first), "Lettera.txt");
    ASSERT_TRUE(mounted_.with_state([](FsState& fs) { return fs_mkdir(fs, "/Doc/Vuota"); }));
    EXPECT_EQ(name("/Doc/Vuota", first), "!" + std::string(kVersionNotFound));
    EXPECT_EQ(name("/Doc/Altro.txt", first), "!core: fat: non trovato");
    EXPECT_EQ(name("/Doc/Lettera.txt", first.substr(1)), "!" + std::string(kVersionNotFound));
}

TEST(FsRestoreVersion, IsRefusedOnAReadOnlyView) {
    FsState view = fs_state_new_read_only(testing::new_disk());
    // Nothing created /f or a version on this disk, so getting ReadOnlyPath shows that the refusal
    // comes before either is looked up.
    const auto refused =
        storage::testing::run_task(fs_restore_version(view, "/f", std::string(64, 'a'), 1));
    EXPECT_EQ(refused.error().kind(), FsError::Kind::ReadOnlyPath);
}

}  // namespace
}  // namespace velmora::fs::file_versions_test
