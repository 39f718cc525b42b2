/*
 * Checks that `rimuovi_orfani` deletes a given object key just when a scan made at that moment
 * still finds it to be an unreferenced fragment of the named disk. The first fixture runs the
 * command through the page on storages that count calls and can be made to fail, so the tests see
 * both what is gone and what was asked of each storage. The second shares one cloud disk between
 * two computers and passes the time in, to pin down the grace period during which an unnamed
 * fragment may still be another computer's unsaved upload. There, verifying and removing share the
 * record of when a fragment was first found unnamed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/remove_orphans.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/orphan_sightings.hpp>

#include "repair_space.hpp"

namespace velmora::commands::remove_orphans_test {
namespace {

using storage::BackendOperation;
using testing::noise;

// Each storage in `backends` can be reached at several levels: `memory` to plant objects,
// `counting` to read how often it was called, `faulty` to make a call fail.
class RemoveOrphansTest : public testing::RepairSpaceTest {
  protected:
    testing::Answer scrub(const std::string& name, const std::vector<std::string>& keys,
                          const std::string& space_text = "local") {
        return page.call("rimuovi_orfani",
                         {{"name", name}, {"space", space_text}, {"chiavi", keys}});
    }

    // "disks/{id}/obj/" and 32 hexadecimal digits made of `name`.
    static std::string fragment_key(const state::OpenDisk& disk, const std::string& name) {
        // "b0" becomes 30 zeros followed by "b0". `name` must be hexadecimal digits, 32 at most:
        // the subtraction is unsigned and would wrap for a longer one.
        return "disks/" + state::disk_id_text(disk.disk_id) + "/obj/" +
               std::string(32 - name.size(), '0') + name;
    }

    // Writes straight to the storage, so no disk state refers to the object; under a well-formed
    // fragment key this makes it an orphan.
    void put_on(const std::string& storage, const std::string& key) {
        ASSERT_TRUE(
            storage::testing::run_task(backends.at(storage).memory->put(key, noise(7, 10))));
    }

    // Counts the deletions asked for, whether or not the storage held the object.
    [[nodiscard]] std::uint64_t removes(const std::string& storage) const {
        return backends.at(storage).counting->calls(BackendOperation::Remove);
    }

    // `given` is the length of the list as the caller sent it, with repeated and refused keys
    // included.
    static std::string summary(std::size_t removed, std::size_t given) {
        return "[timing] scrub: rimossi " + std::to_string(removed) + " oggetti orfani su " +
               std::to_string(given) + " indicati";
    }
};

// Three objects are stored under two keys, and the answer is 2: keys are counted, not copies.
// Storage "a" never held `only_b` and is asked to delete it all the same, hence two deletions on
// each storage.
TEST_F(RemoveOrphansTest, AnOrphanOnBothStoragesGoesFromBothAndCountsOnce) {
    const state::OpenDisk disk = disk_with("Due", {{"/a", noise(1)}}, {"a", "b"});
    const std::string both = fragment_key(disk, "b0");
    const std::string only_b = fragment_key(disk, "b1");
    put_on("a", both);
    put_on("b", both);
    put_on("b", only_b);

    EXPECT_EQ(scrub("Due", {both, only_b}), "2");
    for (const std::string storage : {"a", "b"}) {
        EXPECT_FALSE(backends.at(storage).holds(both)) << storage;
        EXPECT_EQ(removes(storage), 2u) << "each key is asked of every storage: " << storage;
    }
    EXPECT_FALSE(backends.at("b").holds(only_b));
    EXPECT_EQ(log_lines("scrub: rimossi"), std::vector<std::string>{summary(2, 2)});
    EXPECT_FALSE(app::has_operation(*state, "local", "Due"));
}

TEST_F(RemoveOrphansTest, OnlyKeysTheScanStillFindsAreDeletedAndARepeatedKeyTwice) {
    const state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    // A fragment the disk really uses, taken from its placement: passing it in must not cost the
    // file its data.
    const std::string placed = disk.placement.begin()->second.fragments.at(0).object_key;
    const std::string orphan = fragment_key(disk, "c0");
    const std::string never_stored = fragment_key(disk, "c1");
    put_on("a", orphan);

    // Of the four keys, `placed` is referenced and `never_stored` is not found by the scan, so
    // both are skipped. `orphan` passes twice, because the scan is not repeated between keys, and
    // that gives 2 removed out of 4.
    EXPECT_EQ(scrub("Uno", {placed, orphan, never_stored, orphan}), "2");
    EXPECT_TRUE(backends.at("a").holds(placed)) << "a referenced fragment stays";
    EXPECT_FALSE(backends.at("a").holds(orphan));
    EXPECT_EQ(removes("a"), 2u) << "the repeated key is deleted twice, nothing else";
    EXPECT_EQ(log_lines("scrub: rimossi"), std::vector<std::string>{summary(2, 4)});
}

TEST_F(RemoveOrphansTest, AnEmptyListStillScansAndAFailedScanAnswersItsPlainText) {
    (void)disk_with("Uno", {{"/a", noise(1)}});
    // Taken after the disk is made, so that listings done while creating it do not count.
    const auto lists = backends.at("a").counting->calls(BackendOperation::List);
    EXPECT_EQ(scrub("Uno", {}), "0");
    EXPECT_EQ(backends.at("a").counting->calls(BackendOperation::List), lists + 1);
    EXPECT_EQ(log_lines("scrub: rimossi"), std::vector<std::string>{summary(0, 0)});

    const storage::StorageError broken = storage::StorageError::backend("elenco rotto");
    backends.at("a").faulty->add_fault(BackendOperation::List, storage::Fault::fail(broken));
    EXPECT_EQ(scrub("Uno", {}), testing::failed(state::CoreError::from_storage(broken).message()));
    // Still the one line from the first call: a scan that fails ends the command before its
    // summary is logged.
    EXPECT_EQ(log_lines("scrub: rimossi").size(), 1u);
    EXPECT_FALSE(app::has_operation(*state, "local", "Uno"));
}

TEST_F(RemoveOrphansTest, KeysThatAreNotThisDisksFragmentsAreNeverDeleted) {
    const state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    const state::OpenDisk other = disk_with("Altro", {{"/b", noise(2)}});
    const std::string prefix = "disks/" + state::disk_id_text(disk.disk_id) + "/";
    // The disk's state and key objects, a journal entry, a well-formed fragment of another disk
    // and a name too short for a fragment. They exist on the storage, so it is the shape and the
    // disk id of the key that protect them.
    const std::vector<std::string> guarded = {prefix + "state", prefix + "dk",
                                              prefix + "jrnl/" + std::string(16, '0'),
                                              fragment_key(other, "d0"), prefix + "obj/corto"};
    // Each key is given twice in a row to show that a refusal is logged per mention, in the order
    // given: five keys, ten lines, and a summary of 0 out of 10.
    std::vector<std::string> twice;
    for (const std::string& key : guarded) {
        put_on("a", key);
        twice.push_back(key);
        twice.push_back(key);
    }

    EXPECT_EQ(scrub("Uno", twice), "0");
    for (const std::string& key : guarded) EXPECT_TRUE(backends.at("a").holds(key)) << key;
    EXPECT_EQ(removes("a"), 0u);
    std::vector<std::string> refusals;
    for (const std::string& key : twice)
        refusals.push_back("[timing] scrub: chiave rifiutata " + key);
    EXPECT_EQ(log_lines("scrub: chiave rifiutata"), refusals);
    EXPECT_EQ(log_lines("scrub: rimossi"), std::vector<std::string>{summary(0, 10)});
}

// The orphan is a real one, so any of these calls would delete it if it got as far as the sweep.
// The closing checks find it in place, with no deletion asked for and no "scrub" line in the log.
TEST_F(RemoveOrphansTest, RefusalsComeBeforeAnyDeletion) {
    const state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    const std::string orphan = fragment_key(disk, "e0");
    put_on("a", orphan);
    ASSERT_TRUE(hold_without_drive("Uno"));
    EXPECT_EQ(scrub("Uno", {orphan}),
              testing::failed(app::i18n_error("err.chiudi_prima.pulizia", {},
                                              "Chiudi il disco prima di ripulire lo spazio "
                                              "residuo.")));
    // Lets go of the disk, so that the later refusals on "Uno" come from their own cause and not
    // from its being open.
    unmount_all();
    EXPECT_EQ(scrub("Nessuno", {orphan}), testing::failed(command_error_text(state::CoreError(
                                              state::CoreError::Kind::DiskNotFound))));
    state->session.session.cloud.reset();
    EXPECT_EQ(scrub("Uno", {orphan}, "cloud"),
              testing::failed("Non connesso a un account Velmora."));
    // A string in place of the list, a list holding a number, and null; the call after the loop
    // leaves the argument out.
    for (const nlohmann::json& keys :
         {nlohmann::json("x"), nlohmann::json::array({1}), nlohmann::json(nullptr)}) {
        EXPECT_FALSE(
            page.call("rimuovi_orfani", {{"name", "Uno"}, {"space", "local"}, {"chiavi", keys}}).ok)
            << keys.dump();
    }
    EXPECT_FALSE(page.call("rimuovi_orfani", {{"name", "Uno"}, {"space", "local"}}).ok);
    EXPECT_TRUE(backends.at("a").holds(orphan));
    EXPECT_EQ(removes("a"), 0u);
    EXPECT_TRUE(log_lines("scrub").empty());
}

// One disk of the cloud space used from two computers: the commands run on this one, `other`
// is the copy the other computer loaded from the same stored state. Times are passed in.
class SharedCloudDiskTest : public testing::DiskCommandsTest {
  protected:
    // The starting instant is arbitrary; the tests depend on distances from it. The grace is the
    // engine's own constant, so they follow a change to it.
    static constexpr std::uint64_t kFirstLook = 1'700'000'000;
    static constexpr std::uint64_t kGrace = engine::kSharedDiskOrphanGraceSecs;

    // `other` is opened after the first save, so it starts from a stored state that already holds
    // "/a". From then on it lives its own life: what it stages is unknown to the stored state
    // until `store(*other)`.
    SharedCloudDiskTest() {
        engine::set_space_pending_dir(*cloud.space, folder.path() / "pending");
        auto created =
            storage::testing::run_task(engine::create_default_disk(*cloud.space, "Condiviso"));
        EXPECT_TRUE(created) << created.error().message();
        EXPECT_TRUE(
            storage::testing::run_task(engine::stage_file_content(*created, "/a", noise(1), true)));
        store(*created);
        disk_id = created->disk_id;
        other.emplace(reopened());
    }

    static void store(state::OpenDisk& disk) {
        disk.full_state_due = true;
        const auto saved = storage::testing::run_task(engine::save_disk_state(disk));
        EXPECT_TRUE(saved) << saved.error().message();
    }

    [[nodiscard]] state::OpenDisk reopened() const {
        auto disk =
            storage::testing::run_task(engine::open_existing_disk(*cloud.space, "Condiviso"));
        EXPECT_TRUE(disk) << disk.error().message();
        return std::move(*disk);
    }

    // Calls the function instead of the page, because the page command has no argument for the
    // time.
    std::expected<std::uint64_t, std::string> scrub(const std::vector<std::string>& keys,
                                                    std::uint64_t now) {
        return storage::testing::run_task(remove_orphans(*state, "cloud", "Condiviso", keys, now));
    }

    std::vector<std::string> reported(std::uint64_t now) {
        const auto report =
            storage::testing::run_task(verify_disk(*state, "cloud", "Condiviso", now));
        EXPECT_TRUE(report) << report.error();
        return report ? report->orfani_residui : std::vector<std::string>{};
    }

    [[nodiscard]] bool stored(const std::string& key) const {
        return storage::testing::run_task(cloud.chunks->get(key)).has_value();
    }

    // The fragments of the file's chunks on `disk`.
    static std::vector<std::string> fragments_of(const state::OpenDisk& disk,
                                                 const std::string& path) {
        // Follows the path to its chunks, and each chunk's id through `placement` to the object
        // keys. The file must exist on the copy passed in, which may know files the stored state
        // does not.
        std::vector<std::string> keys;
        for (const storage::ChunkRef& chunk : (*disk.fat.resolve_path_node(path))->chunks) {
            for (const storage::FragmentLoc& fragment : disk.placement.at(chunk.id).fragments)
                keys.push_back(fragment.object_key);
        }
        return keys;
    }

    DiskId disk_id;
    std::optional<state::OpenDisk> other;
};

// Staging uploads the fragments of "/b" while the stored state does not name them yet, which looks
// just like an orphan from this computer. The sweep must leave them alone up to one second before
// the grace ends; once `other` has saved, they are referenced and stay even when it is over.
TEST_F(SharedCloudDiskTest, TheOtherComputersUnsavedUploadsSurviveTheSweepAndItsSaveReadsBack) {
    const testing::Bytes content = noise(2, 5000);
    ASSERT_TRUE(
        storage::testing::run_task(engine::stage_file_content(*other, "/b", content, true)));
    const std::vector<std::string> uploaded = fragments_of(*other, "/b");
    // Without this, the loops over `uploaded` would pass with nothing checked.
    ASSERT_FALSE(uploaded.empty());

    EXPECT_EQ(reported(kFirstLook), std::vector<std::string>{}) << "found unnamed just now";
    for (const std::uint64_t now : {kFirstLook, kFirstLook + kGrace - 1}) {
        EXPECT_EQ(scrub(uploaded, now), 0u) << now;
        for (const std::string& key : uploaded) EXPECT_TRUE(stored(key)) << key;
    }

    store(*other);
    const state::OpenDisk loaded = reopened();
    EXPECT_EQ(storage::testing::run_task(engine::read_file_content(loaded, "/b")), content);
    EXPECT_EQ(scrub(uploaded, kFirstLook + kGrace), 0u) << "named by the stored state now";
    for (const std::string& key : uploaded) EXPECT_TRUE(stored(key)) << key;
}

// Here the removal is the first to look, and the later verification counts from that moment. At
// first look + grace - 1 the fragment is not reported; at first look + grace it is both reported
// and deleted, so the limit itself is included.
TEST_F(SharedCloudDiskTest, AFragmentIsAnOrphanOnceFoundUnnamedForTheGrace) {
    const std::string orphan =
        "disks/" + state::disk_id_text(disk_id) + "/obj/" + std::string(30, '0') + "f0";
    ASSERT_TRUE(storage::testing::run_task(cloud.chunks->put(orphan, noise(3, 10))));

    EXPECT_EQ(scrub({orphan}, kFirstLook), 0u);
    EXPECT_EQ(reported(kFirstLook + kGrace - 1), std::vector<std::string>{});
    EXPECT_TRUE(stored(orphan));
    EXPECT_EQ(reported(kFirstLook + kGrace), std::vector<std::string>{orphan});
    EXPECT_EQ(scrub({orphan}, kFirstLook + kGrace), 1u);
    EXPECT_FALSE(stored(orphan));
}

}  // namespace
}  // namespace velmora::commands::remove_orphans_test
