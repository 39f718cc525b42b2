/*
 * Replays an interrupted import with three separate stores: the service's records, the cache's
 * copy of them, and the storage holding fragments. One space writes to service and cache, a second
 * to the service alone so that the two catalogs differ, and a third sees only the cache and runs
 * the removal of unfinished disks. The fragment must survive, because the service already lists
 * its disk.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/mirror_store.hpp>
#include <velmora/storage/offline_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "reclaim_fixture.hpp"

namespace velmora::app::offline_unfinished_removal_test {
namespace {

using storage::testing::run_task;

// Appends an entry from inside a catalog update; the empty result tells the update to go ahead and
// store the list.
std::expected<void, state::CoreError> add_entry(std::vector<state::DiskEntry>& entries,
                                                const DiskId& id, const std::string& name) {
    state::DiskEntry entry;
    entry.id = id;
    entry.name = name;
    entries.push_back(entry);
    return {};
}

// An import cut after the service took its catalog entry but before the cache's copy of the
// catalog did; the next start finds the service unreachable and the storage reachable.
TEST(OfflineUnfinishedRemoval, AnImportTheServiceListsKeepsItsFragments) {
    const auto key = std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    const auto service = std::make_shared<storage::MemoryStore>();
    const auto cache = std::make_shared<storage::MemoryStore>();
    const auto storage = std::make_shared<storage::MemoryBackend>("local");
    const DiskId other{{2}};
    const DiskId imported{{1}};
    const std::vector<std::uint8_t> token{9, 9, 9};
    const std::string fragment = "disks/" + state::disk_id_text(imported) + "/obj/x";

    auto online = engine::new_space(key, service, storage);
    // Must come before the updates below: through the mirror, the first catalog and the note about
    // the unfinished disk reach the cache as well.
    engine::set_space_mirror_store(*online, cache);
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        online->records(), [&](auto& entries) { return add_entry(entries, other, "Altro"); })));
    ASSERT_TRUE(run_task(state::note_unfinished_disk(
        online->records(),
        {.id = imported, .backends = {}, .mode = state::DiskMode::Cached, .token = token})));
    // The marker in the storage carries the same token as the note, so to the removal the disk
    // looks like an import of its own that never finished.
    ASSERT_TRUE(run_task(storage->put(state::unfinished_marker_key(imported), token)));
    ASSERT_TRUE(run_task(storage->put(fragment, std::vector<std::uint8_t>{1, 2, 3})));
    // The entry reaches the service; the process ends before the cache's copy.
    const auto service_only = engine::new_space(key, service, storage);
    ASSERT_TRUE(run_task(state::update_disk_catalog(service_only->records(), [&](auto& entries) {
        return add_entry(entries, imported, "Importato");
    })));

    // Every record now has to come from the cache, while the storage is the same object as before,
    // so a deletion would really take effect.
    auto offline = engine::new_space(key, std::make_shared<storage::OfflineStore>(), storage);
    engine::set_space_mirror_store(*offline, cache);
    // Tells the removal that the catalog it reads may be out of date; a disk absent from it is
    // then no proof that the import failed.
    engine::set_space_offline(*offline, true);
    testing::drive(engine::remove_unfinished_disks(*offline));

    const auto listed = run_task(state::load_disk_catalog(service_only->records()));
    ASSERT_TRUE(listed);
    // Confirms the setup: with only one entry on the service, a surviving fragment would prove
    // nothing.
    EXPECT_EQ(listed->size(), 2U);
    EXPECT_TRUE(run_task(storage->get(fragment))) << "the listed disk's fragment was deleted";
}

}  // namespace
}  // namespace velmora::app::offline_unfinished_removal_test
