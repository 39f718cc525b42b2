/*
 * Checks the trial that a storage goes through before a disk is created on it or before it is
 * attached. Calls go through a back end that injects faults, while the assertions read the memory
 * back end beneath it, so they see what the trial really left behind. A refused put fails the
 * trial, whereas a removal refused because the object is retained does not.
 */
#include <gtest/gtest.h>

#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/storage_trial.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/faulty_backend.hpp>

#include "loaded_disk.hpp"
#include "memory_space.hpp"

namespace velmora::engine::storage_trial_test {
namespace {

using storage::BackendOperation;
using storage::BlobStoreOperation;
using storage::Fault;
using storage::StorageError;
using storage::StorageRefusal;
using storage::testing::run_task;
using testing::bucket;
using testing::MemorySpace;
using testing::run_disk_task;

// The tests compare the returned error with this one, so the refusal has to reach the caller
// unchanged, text included.
const StorageError kKeysRefused =
    StorageError::refused(StorageRefusal::Credentials, "chiavi rifiutate");

// Storages "buono" (healthy), "rifiuta" (every put refused) and "conserva" (removals refused
// by Object Lock), each over a memory back end the test reads.
class StorageTrialTest : public ::testing::Test {
  protected:
    StorageTrialTest() {
        for (const char* name : {"buono", "rifiuta", "conserva"}) {
            memory_[name] = std::make_shared<storage::MemoryBackend>(std::string("s3:") + name);
            faulty_[name] = std::make_shared<storage::FaultyBackend>(memory_[name]);
            space_.add_storage(name, faulty_[name]);
        }
        faulty_["rifiuta"]->add_fault(BackendOperation::Put, Fault::fail(kKeysRefused));
        // Puts still succeed here, so a trial object that cannot be removed stays in place for the
        // tests to find.
        faulty_["conserva"]->add_fault(
            BackendOperation::Remove,
            Fault::fail(StorageError::refused(StorageRefusal::Retained, "conservato")));
    }

    // Reads beneath the injected faults. A failed listing becomes the single key "?", so it cannot
    // pass for an empty storage.
    std::vector<std::string> keys_on(const std::string& name) {
        return run_task(memory_[name]->list("")).value_or(std::vector<std::string>{"?"});
    }

    MemorySpace space_;
    std::map<std::string, std::shared_ptr<storage::MemoryBackend>> memory_;
    std::map<std::string, std::shared_ptr<storage::FaultyBackend>> faulty_;
};

TEST_F(StorageTrialTest, AStorageFailingItsTrialGetsNothingOfTheDiskAndTheCatalogNoEntry) {
    // The healthy storage comes first, so its trial has already written an object by the time the
    // second storage refuses.
    const auto refused = run_disk_task(
        create_disk_entry(space_.space(), "Rifiutato", {bucket("buono"), bucket("rifiuta")}, 2, 0,
                          state::DiskMode::Cached, StorageTrial::Required));
    EXPECT_EQ(refused, std::unexpected(state::CoreError::from_storage(kKeysRefused)));
    // No put reached the record store, so the failed creation left no stored state without a
    // catalog entry.
    EXPECT_EQ(space_.store->calls(BlobStoreOperation::Put), 0u);
    EXPECT_TRUE(space_.catalog().empty());
    EXPECT_TRUE(keys_on("buono").empty()) << "the first storage's trial object is removed";

    EXPECT_TRUE(run_disk_task(create_disk_entry(space_.space(), "Senza prova", {bucket("rifiuta")},
                                                1, 0, state::DiskMode::Cached)))
        << "a creation that asks no trial tries nothing";
}

TEST_F(StorageTrialTest, TheTrialObjectLiesInTheDisksOwnPrefixWhereObjectLockKeepsIt) {
    const auto created =
        run_disk_task(create_disk_entry(space_.space(), "Conservato", {bucket("conserva")}, 1, 0,
                                        state::DiskMode::Cached, StorageTrial::Required));
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(
        keys_on("conserva"),
        std::vector<std::string>{"disks/" + state::disk_id_text(created->disk_id) + "/prova"});
    // The refused removal did not stop the creation: the disk is in the catalog although its trial
    // object remains.
    ASSERT_EQ(space_.catalog().size(), 1u);
}

TEST_F(StorageTrialTest, AnAttachedStorageIsTriedUnderAKeyOfItsOwn) {
    // A passed trial returns the name of the back end, here "s3:" followed by the storage name.
    EXPECT_EQ(run_task(try_attached_storage(space_.space(), bucket("buono"))), "s3:buono");
    EXPECT_TRUE(keys_on("buono").empty());
    EXPECT_EQ(run_task(try_attached_storage(space_.space(), bucket("conserva"))), "s3:conserva");
    const std::vector<std::string> kept = keys_on("conserva");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("prova-velmora/")) << kept[0];
    // The prefix has 14 characters and 32 more follow it, so the whole key has 46.
    EXPECT_EQ(kept[0].size(), std::string("prova-velmora/").size() + 32);

    EXPECT_EQ(run_task(try_attached_storage(space_.space(), bucket("rifiuta"))),
              std::unexpected(state::CoreError::from_storage(kKeysRefused)));
    // No storage named "assente" was added to the space, so the error comes from looking it up and
    // not from a refused put.
    EXPECT_EQ(run_task(try_attached_storage(space_.space(), bucket("assente"))),
              std::unexpected(
                  state::CoreError::from_storage(StorageError::backend("bucket sconosciuto"))));
}

}  // namespace
}  // namespace velmora::engine::storage_trial_test
