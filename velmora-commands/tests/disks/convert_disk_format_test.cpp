/*
 * Checks that converting a disk rewrites its stored state as format 3 and takes the disk out of
 * the set of disks still to convert. Each test puts a disk in an older or current format, adds its
 * key to that set by hand, calls the command through the page and then compares the stored bytes,
 * the set, the log and the running operations. Failed conversions must leave the disk and the set
 * as they were, so that a later call can succeed. A mounted disk is covered too, where the live
 * state has to change together with the stored one.
 */
#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/storage/session_expiry.hpp>

#include "../first_layout_state.hpp"
#include "repair_space.hpp"

namespace velmora::commands::convert_disk_format_test {
namespace {

using storage::BlobStoreOperation;
using testing::Bytes;
using testing::noise;

class ConvertDiskFormatTest : public testing::RepairSpaceTest {
  protected:
    testing::Answer convert(const std::string& name, const std::string& space_text = "local") {
        return page.call("convert_disk_format", {{"name", name}, {"space", space_text}});
    }

    // Uses the same key as `pending`, in the "local" space, which is also the default of
    // `convert`; a disk of another space would not be found by these helpers.
    void mark_pending(const std::string& name) {
        state->legacy_format_disks->with(
            [&](auto& marks) { marks.insert(app::disk_key("local", name)); });
    }
    [[nodiscard]] bool pending(const std::string& name) {
        return state->legacy_format_disks->with(
            [&](const auto& marks) { return marks.contains(app::disk_key("local", name)); });
    }

    // Reads the version from the header alone, without decrypting the state. The bytes must start
    // with a header that parses, since the result is used unchecked.
    static std::uint16_t container_version(const Bytes& stored) {
        return crypto::parse_sealed_header(stored)->version;
    }

    // A list of exactly one line, so comparing it with the log also catches a conversion logged
    // twice.
    static std::vector<std::string> converted_line(const std::string& name) {
        return {"[timing] formato.convertito name=" + name + " space=local"};
    }
};

TEST_F(ConvertDiskFormatTest, AClosedDiskOfTheFirstFormatIsStoredWholeInTheCurrentOne) {
    const state::OpenDisk disk = disk_with("Vecchio", {});
    // Replaces the state just stored with one in the first layout; the next line makes sure it
    // really reads back as format 1.
    testing::store_first_layout(*records, disk);
    ASSERT_EQ(reopened("Vecchio").format_version, 1);
    mark_pending("Vecchio");

    EXPECT_EQ(convert("Vecchio"), "null");
    const Bytes stored = stored_state(disk);
    ASSERT_GE(stored.size(), 6u);
    // After the four letters the version takes two bytes, low byte first: 3, 0 reads as 3, whereas
    // the other order would give 768.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 6), (Bytes{'V', 'L', 'M', 'R', 3, 0}));
    EXPECT_EQ(reopened("Vecchio").format_version, 3);
    EXPECT_FALSE(pending("Vecchio"));
    EXPECT_EQ(log_lines("formato.convertito"), converted_line("Vecchio"));
    EXPECT_FALSE(app::has_operation(*state, "local", "Vecchio"));
}

TEST_F(ConvertDiskFormatTest, ACurrentDiskIsLeftAsItIsAndStillLeavesTheSet) {
    const state::OpenDisk disk = disk_with("Nuovo", {{"/a", noise(1)}});
    const Bytes before = stored_state(disk);
    // Counted before the call, because a rewrite with identical bytes would get past the
    // comparison of contents.
    const auto puts = records->calls(BlobStoreOperation::Put);
    mark_pending("Nuovo");

    EXPECT_EQ(convert("Nuovo"), "null");
    EXPECT_EQ(records->calls(BlobStoreOperation::Put), puts);
    EXPECT_EQ(stored_state(disk), before);
    EXPECT_FALSE(pending("Nuovo"));
    EXPECT_EQ(convert("Nuovo"), "null") << "a pair no longer in the set is no error";
    // Both calls log a line, though neither wrote anything: the line marks a successful answer,
    // not a write.
    EXPECT_EQ(log_lines("formato.convertito").size(), 2u);
}

TEST_F(ConvertDiskFormatTest, AFailedStoreKeepsThePairAndLogsNothing) {
    state::OpenDisk disk = disk_with("Vecchio", {{"/a", noise(1)}});
    // Marks the disk as format 2 and stores it again, so the failed attempts have an older
    // container to leave untouched.
    disk.format_version = 2;
    store(disk);
    mark_pending("Vecchio");
    const storage::StorageError refused = storage::StorageError::backend("scrittura rifiutata");
    records->fail(BlobStoreOperation::Put, refused);

    // The expected text is built from the same storage error through the same wrapping, so this
    // checks how the error is passed on rather than its wording.
    EXPECT_EQ(
        convert("Vecchio"),
        testing::failed(app::system_error(state::CoreError::from_storage(refused).message())));
    // The Put fault is still in place, so the changed answer shows that an expired session is
    // reported ahead of the storage's own error. The flag belongs to no particular state object,
    // so it is cleared right after the call.
    storage::set_session_expired(true);
    EXPECT_EQ(convert("Vecchio"),
              testing::failed(app::i18n_error("err.sessione.scaduta", {},
                                              "La sessione è scaduta. Rifai l'accesso.")));
    storage::set_session_expired(false);
    EXPECT_TRUE(pending("Vecchio"));
    EXPECT_EQ(container_version(stored_state(disk)), 2);
    EXPECT_TRUE(log_lines("formato.convertito").empty());
    EXPECT_FALSE(app::has_operation(*state, "local", "Vecchio"));

    // With the store healed, the same call succeeds, which shows the kept pair is enough to try
    // again.
    records->heal(BlobStoreOperation::Put);
    EXPECT_EQ(convert("Vecchio"), "null");
    EXPECT_EQ(container_version(stored_state(disk)), 3);
    EXPECT_FALSE(pending("Vecchio"));
}

TEST_F(ConvertDiskFormatTest, AMountedDiskIsConvertedOnItsLiveState) {
    const auto handle = hold_without_drive("Montato");
    ASSERT_TRUE(handle);
    // The live state is shared with the session, so it is changed under its mutex. The lambda ends
    // the lock before the command runs, as the command works on the same state.
    const DiskId id = [&] {
        const std::lock_guard lock(handle->fs->mutex);
        handle->fs->state.disk.format_version = 2;
        return handle->fs->state.disk.disk_id;
    }();
    mark_pending("Montato");

    EXPECT_EQ(convert("Montato"), "null");
    {
        const std::lock_guard lock(handle->fs->mutex);
        EXPECT_EQ(handle->fs->state.disk.format_version, 3);
    }
    // The live state alone could say 3 with nothing saved, so the stored object is read back too.
    const auto stored =
        storage::testing::run_task(store_of("locale").get(state::state_object_key(id)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(container_version(*stored), 3);
    EXPECT_FALSE(pending("Montato"));
    EXPECT_EQ(log_lines("formato.convertito"), converted_line("Montato"));
    EXPECT_FALSE(app::has_operation(*state, "local", "Montato"));
}

TEST_F(ConvertDiskFormatTest, BadArgumentsAndUnknownDisksChangeNothing) {
    // Compared after the failed call, to show that an unknown name is not created on the way.
    const auto names = catalog_names();
    EXPECT_EQ(convert("Nessuno"), testing::failed(app::system_error("disco non trovato")));
    EXPECT_EQ(catalog_names(), names);
    EXPECT_FALSE(page.call("convert_disk_format", {{"name", 3}, {"space", "local"}}).ok);
    EXPECT_FALSE(page.call("convert_disk_format", {{"space", "local"}}).ok);
    // Without a cloud session the space cannot be chosen, so the answer concerns the account and
    // not the missing disk.
    state->session.session.cloud.reset();
    EXPECT_EQ(convert("Nube", "cloud"), testing::failed("Non connesso a un account Velmora."));
    EXPECT_FALSE(app::has_operation(*state, "local", "Nessuno"));
    EXPECT_TRUE(log_lines("formato.convertito").empty());
}

}  // namespace
}  // namespace velmora::commands::convert_disk_format_test
