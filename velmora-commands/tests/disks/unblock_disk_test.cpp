/*
 * Calls the unblock command by its page name and checks its answer, the stored state and the log.
 * The command removes from a closed disk the files with chunks that no longer have a placement,
 * and answers with their names and the number of lost chunks. The tests make such chunks by
 * dropping placements and storing the state, since the command works on the stored disk and not on
 * the test's object. A mounted disk is refused first, then a cloud disk without an online account.
 * A failed save must leave the stored disk as it was and write no log line.
 */
#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "repair_space.hpp"

namespace velmora::commands::unblock_disk_test {
namespace {

using storage::BlobStoreOperation;
using testing::Bytes;
using testing::noise;

class UnblockDiskTest : public testing::RepairSpaceTest {
  protected:
    testing::Answer unblock(const std::string& name, const std::string& space_text = "local") {
        return page.call("sblocca_disco", {{"name", name}, {"space", space_text}});
    }

    // Builds the whole expected line, so the tests compare the disk's id and both counts exactly.
    static std::string log_line(const state::OpenDisk& disk, std::size_t files,
                                std::size_t chunks) {
        return "[timing] sblocco: disco=" + state::disk_id_text(disk.disk_id) +
               " file_rimossi=" + std::to_string(files) + " blocchi=" + std::to_string(chunks);
    }
};

const std::string kOfflineError =
    app::i18n_error("err.offline.sblocco", {},
                    "Sei offline: senza guardare il cloud non si può dire che quei blocchi siano "
                    "perduti.");
const std::string kCloseFirst =
    app::i18n_error("err.chiudi_prima.pulizia", {}, "Chiudi il disco prima di verificarlo.");

TEST_F(UnblockDiskTest, ADiskWithNoLostChunkIsNeitherChangedNorStored) {
    const state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    // Both the bytes and the number of writes are kept, because a save of identical content would
    // pass a comparison of bytes alone.
    const Bytes before = stored_state(disk);
    const auto puts = records->calls(BlobStoreOperation::Put);

    EXPECT_EQ(unblock("Uno"), R"({"file_rimossi":[],"blocchi":0})");
    EXPECT_EQ(records->calls(BlobStoreOperation::Put), puts);
    EXPECT_EQ(records->calls(BlobStoreOperation::PutCheckpoint), 0u);
    EXPECT_EQ(stored_state(disk), before);
    // A run that finds nothing is still logged, with both counts at zero.
    EXPECT_EQ(log_lines("sblocco"), std::vector<std::string>{log_line(disk, 0, 0)});
    EXPECT_FALSE(app::has_operation(*state, "local", "Uno"));
}

TEST_F(UnblockDiskTest, AFileWithTwoLostChunksIsRemovedOnceAndTheOthersStay) {
    state::OpenDisk disk = disk_with(
        "Uno", {{"/grande", noise(1, 3 << 20)}, {"/piccolo", noise(2)}, {"/z", noise(3)}});
    // The file of 3 MiB has to span two chunks or more, otherwise dropping the placement at index
    // 1 would fail.
    ASSERT_GE((*disk.fat.resolve_path_node("/grande"))->chunks.size(), 2u);
    drop_placement(disk, "/grande", 0);
    drop_placement(disk, "/grande", 1);
    drop_placement(disk, "/z");
    // The dropped placements exist only in this object until it is stored, and the command would
    // find nothing lost.
    store(disk);

    // Two chunks of "grande" and one of "z" make 3 lost chunks but only 2 files: a file is listed
    // once however many of its chunks are gone. The names come back without the leading slash.
    EXPECT_EQ(unblock("Uno"), R"({"file_rimossi":["grande","z"],"blocchi":3})");
    const state::OpenDisk after = reopened("Uno");
    EXPECT_FALSE(after.fat.resolve_path_node("/grande"));
    EXPECT_FALSE(after.fat.resolve_path_node("/z"));
    EXPECT_TRUE(after.fat.resolve_path_node("/piccolo"));
    EXPECT_EQ(log_lines("sblocco"), std::vector<std::string>{log_line(disk, 2, 3)});

    EXPECT_EQ(unblock("Uno"), R"({"file_rimossi":[],"blocchi":0})") << "nothing left to drop";
}

TEST_F(UnblockDiskTest, TheCloudSpaceNeedsAnOnlineAccountAndTheLocalOneNever) {
    const auto cloud_disk = storage::testing::run_task(engine::open_disk(*cloud.space, "Nube"));
    ASSERT_TRUE(cloud_disk) << cloud_disk.error().message();
    (void)disk_with("Uno", {{"/a", noise(1)}});

    // The account is signed in but offline; further down there is none at all, and the cloud disk
    // gets the same answer in both cases.
    cloud.sign_in(*state, false);
    EXPECT_EQ(unblock("Nube", "cloud"), testing::failed(kOfflineError));
    EXPECT_EQ(unblock("Uno", "local"), R"({"file_rimossi":[],"blocchi":0})");
    state->session.session.cloud.reset();
    EXPECT_EQ(unblock("Nube", "cloud"), testing::failed(kOfflineError));
    EXPECT_EQ(unblock("Uno", "local"), R"({"file_rimossi":[],"blocchi":0})");
    // A refusal must not leave an operation registered for the disk.
    EXPECT_FALSE(app::has_operation(*state, "cloud", "Nube"));

    cloud.sign_in(*state);
    EXPECT_EQ(unblock("Nube", "cloud"), R"({"file_rimossi":[],"blocchi":0})");
}

TEST_F(UnblockDiskTest, AMountedDiskIsRefusedBeforeTheAccountIsLookedAt) {
    (void)disk_with("Uno", {{"/a", noise(1)}});
    ASSERT_TRUE(hold_without_drive("Uno"));
    ASSERT_TRUE(hold_without_drive("Nube", "cloud"));
    // Without an account the cloud disk would get the offline answer if that check came first, so
    // the answer about closing the disk proves the order.
    state->session.session.cloud.reset();

    EXPECT_EQ(unblock("Uno"), testing::failed(kCloseFirst));
    EXPECT_EQ(unblock("Nube", "cloud"), testing::failed(kCloseFirst));
    EXPECT_FALSE(app::has_operation(*state, "local", "Uno"));
    EXPECT_TRUE(log_lines("sblocco").empty());
}

TEST_F(UnblockDiskTest, AnUnknownNameIsNotCreated) {
    // The names are compared before and after, because opening a disk by an unknown name must not
    // add it to the catalog.
    const auto names = catalog_names();
    EXPECT_EQ(unblock("Nessuno"), testing::failed(command_error_text(
                                      state::CoreError(state::CoreError::Kind::DiskNotFound))));
    EXPECT_EQ(catalog_names(), names);
    EXPECT_FALSE(page.call("sblocca_disco", {{"name", "Uno"}}).ok) << "space is required";
}

TEST_F(UnblockDiskTest, AFailedSaveAnswersTheSessionRuleAndLogsNothing) {
    state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    // A lost chunk is needed for the command to have something to save; on an intact disk it
    // stores nothing and would never meet the refused writes.
    drop_placement(disk, "/a");
    store(disk);
    const storage::StorageError refused = storage::StorageError::backend("scrittura rifiutata");
    // Both kinds of write are refused, so the save fails whichever of them it uses.
    records->fail(BlobStoreOperation::Put, refused);
    records->fail(BlobStoreOperation::PutCheckpoint, refused);

    const testing::Answer answer = unblock("Uno");
    EXPECT_FALSE(answer.ok);
    // The answer starts as a system error does and ends with the storage's own message.
    EXPECT_TRUE(answer.text.starts_with(app::system_error(""))) << answer.text;
    EXPECT_TRUE(answer.text.ends_with(refused.message())) << answer.text;
    // The same refused write now gets the text about the expired session, so the mark takes
    // precedence over the storage's message.
    storage::set_session_expired(true);
    EXPECT_EQ(unblock("Uno"),
              testing::failed(app::i18n_error("err.sessione.scaduta", {},
                                              "La sessione è scaduta. Rifai l'accesso.")));
    // The mark is not part of the fixture and would otherwise outlast this test.
    storage::set_session_expired(false);
    records->heal(BlobStoreOperation::Put);
    records->heal(BlobStoreOperation::PutCheckpoint);
    // The file with the lost chunk is still in the stored state, so the removal was never saved.
    EXPECT_TRUE(reopened("Uno").fat.resolve_path_node("/a")) << "nothing was stored";
    EXPECT_TRUE(log_lines("sblocco").empty());
}

}  // namespace
}  // namespace velmora::commands::unblock_disk_test
