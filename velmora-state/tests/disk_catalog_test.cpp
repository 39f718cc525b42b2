/*
 * Tests loading and updating the encrypted disk catalog of a space, held in an in-memory blob
 * store. An update loads the list, applies a caller's change to it, then seals and writes the
 * result in the format the space has settled on; the space remembers that format from its last
 * successful load or save. Fixtures sealed by hand plant older, damaged or foreign catalogs, and
 * the tests then compare the entries, the remembered version and the number of stored versions,
 * which shows whether a refused operation wrote anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <vector>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/catalog_entries.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "delaying_store.hpp"
#include "test_space.hpp"

namespace velmora::state::disk_catalog_test {
namespace {

using storage::BlobStoreOperation;
using storage::testing::run_task;
using testing::container_version;
using testing::disk_entry;
using testing::opened_fixture;
using testing::sealed_fixture;
using testing::TestSpace;

using Loaded = std::expected<std::vector<DiskEntry>, CoreError>;

constexpr std::string_view kLabel = crypto::labels::kDiskCatalog;

// Adds a pending move to an entry. The older entry encoding cannot hold one, so this is what
// separates the current format from the earlier ones in the tests below.
DiskEntry moving(DiskEntry entry) {
    entry.spostamento = Spostamento{{storage::config::Local{}}, {2, 1}, 1700000000};
    return entry;
}

// The entry is captured by value because the change runs later, inside the update, once the stored
// list has been loaded.
CatalogChange append(DiskEntry entry) {
    return [entry](std::vector<DiskEntry>& entries) -> std::expected<void, CoreError> {
        entries.push_back(entry);
        return {};
    };
}

CatalogChange replace_with(std::vector<DiskEntry> list) {
    return [list](std::vector<DiskEntry>& entries) -> std::expected<void, CoreError> {
        entries = list;
        return {};
    };
}

// Succeeds without touching the list, and the update still saves. Tests use it to see which format
// a rewrite picks.
CatalogChange unchanged() {
    return [](std::vector<DiskEntry>&) -> std::expected<void, CoreError> { return {}; };
}

// Writes straight to the memory store and bypasses update_disk_catalog, so a test can plant bytes
// that a normal save would not produce.
void put_catalog(TestSpace& space, std::span<const std::uint8_t> bytes) {
    ASSERT_TRUE(run_task(space.memory->put(kCatalogObject, bytes)));
}

// Seals with the space's own key and the catalog label, so the chosen container version and
// plaintext are what the test varies.
void put_fixture(TestSpace& space, std::uint16_t version, std::span<const std::uint8_t> plaintext) {
    put_catalog(space, sealed_fixture(space.master_key->view(), kLabel, version, plaintext));
}

Loaded load(TestSpace& space) {
    return run_task(load_disk_catalog(space.records()));
}

Loaded update(TestSpace& space, CatalogChange change) {
    return run_task(update_disk_catalog(space.records(), std::move(change)));
}

std::vector<std::uint8_t> stored(const TestSpace& space) {
    return space.stored(kCatalogObject);
}

// Opens the container again so that checks can compare the encoded entries and not the ciphertext.
std::vector<std::uint8_t> stored_plaintext(const TestSpace& space) {
    return opened_fixture(space.master_key->view(), kLabel, stored(space));
}

TEST(DiskCatalog, NewSpaceReadsEmptyAndWritesTheCurrentFormat) {
    TestSpace space;
    EXPECT_EQ(load(space), std::vector<DiskEntry>{});
    // Version 0 means that no format is known yet. Finding no catalog leaves it there, and the
    // first save settles it at 3.
    EXPECT_EQ(space.version(), 0);

    const DiskEntry entry = moving(disk_entry("uno", 1));
    ASSERT_EQ(update(space, append(entry)), std::vector<DiskEntry>{entry});

    EXPECT_EQ(container_version(stored(space)), 3);
    EXPECT_EQ(stored_plaintext(space), encode_catalog_entries({entry}));
    // The catalog has to be saved without using the checkpoint write.
    EXPECT_EQ(space.memory->calls(BlobStoreOperation::PutCheckpoint), 0u);
    EXPECT_EQ(load(space), std::vector<DiskEntry>{entry});
    EXPECT_EQ(space.version(), 3);
}

// Catalogs written by earlier releases: what a load finds, the format the space then keeps,
// and what the next save writes.
TEST(DiskCatalog, OlderFormatsKeepTheirVersionOrMoveToTheCurrentOne) {
    const DiskEntry first = disk_entry("primo", 1);
    const DiskEntry second = disk_entry("secondo", 2);
    const DiskEntry on_the_move = moving(disk_entry("in viaggio", 3));
    struct Case {
        std::string name;
        std::uint16_t container;
        std::vector<std::uint8_t> plaintext;
        std::vector<DiskEntry> entries;
        // The version remembered after the load, which the next save must also use. It differs
        // from the container only in the third case: that catalog is labelled 2 but already holds
        // current entries, one with a pending move, so the space goes to 3.
        std::uint16_t kept_version;
    };
    const std::vector<Case> cases = {
        {"format 1, older entries",
         1,
         encode_catalog_entries_v2(disk_entries_to_v2({first})),
         {first},
         1},
        {"format 2, older entries",
         2,
         encode_catalog_entries_v2(disk_entries_to_v2({first, second})),
         {first, second},
         2},
        {"format 2 holding current entries",
         2,
         encode_catalog_entries({first, on_the_move}),
         {first, on_the_move},
         3},
        {"format 3", 3, encode_catalog_entries({on_the_move}), {on_the_move}, 3},
    };
    for (const Case& c : cases) {
        TestSpace space;
        put_fixture(space, c.container, c.plaintext);

        EXPECT_EQ(load(space), c.entries) << c.name;
        EXPECT_EQ(space.version(), c.kept_version) << c.name;

        ASSERT_TRUE(update(space, unchanged())) << c.name;
        EXPECT_EQ(container_version(stored(space)), c.kept_version) << c.name;
        // Below version 3 the plaintext must use the older entry encoding too, not just the older
        // container number.
        const auto rewritten = c.kept_version < 3
                                   ? encode_catalog_entries_v2(disk_entries_to_v2(c.entries))
                                   : encode_catalog_entries(c.entries);
        EXPECT_EQ(stored_plaintext(space), rewritten) << c.name;
    }
}

TEST(DiskCatalog, OlderFormatRefusesAPendingMoveAndWritesNothing) {
    TestSpace space;
    put_fixture(space, 2, encode_catalog_entries_v2(disk_entries_to_v2({disk_entry("primo", 1)})));
    // This load makes the space remember format 2 before the change that this format cannot store.
    ASSERT_TRUE(load(space));
    const auto before = stored(space);

    const auto refused = update(space, append(moving(disk_entry("nuovo", 2))));

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "(de)serializzazione dello stato: il catalogo di questo spazio è in un formato "
              "precedente: convertilo prima di spostare un disco");
    // Only the fixture's own put is counted. Comparing bytes alone would miss a save that rewrote
    // the same content.
    EXPECT_EQ(space.memory->versions(kCatalogObject).size(), 1u);
    EXPECT_EQ(stored(space), before);
}

TEST(DiskCatalog, RefusedHeadersFailWithFormatAndKeepTheVersion) {
    TestSpace space;
    put_fixture(space, 2, encode_catalog_entries_v2({}));
    ASSERT_TRUE(load(space));
    auto newer = sealed_fixture(space.master_key->view(), kLabel, 3, encode_catalog_entries({}));
    // Byte 4 follows the four magic bytes and carries the low part of the version. Here 4 is one
    // past the newest format, and the 0 set below lies under the first.
    newer[4] = 4;
    auto zero = newer;
    zero[4] = 0;
    // The version byte is an accepted 3, so the expected refusal is about the leading bytes and
    // not the version.
    const std::vector<std::uint8_t> no_magic = {'V', 'L', 'M', 'X', 3, 0, 0};
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {newer, "formato dei dati: formato 4: creato da una versione più recente di Velmora"},
        {zero, "formato dei dati: " + crypto::HeaderError::unsupported(0).message()},
        {no_magic, "formato dei dati: " + crypto::HeaderError::unrecognised().message()},
    };
    for (const Case& c : cases) {
        put_catalog(space, c.bytes);
        const auto loaded = load(space);
        ASSERT_FALSE(loaded) << c.message;
        EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Format);
        EXPECT_EQ(loaded.error().message(), c.message);
        // Still the 2 learned from the first load: a refused catalog must not change the format
        // used by later saves.
        EXPECT_EQ(space.version(), 2);
    }
}

TEST(DiskCatalog, CatalogOfAnotherMasterKeyFailsWithCryptoAndKeepsTheVersion) {
    TestSpace space;
    put_fixture(space, 2, encode_catalog_entries_v2({}));
    ASSERT_TRUE(load(space));
    // The foreign catalog is well formed and sealed under a different key. That must surface as a
    // commitment mismatch, distinct from the authentication error that altered bytes give.
    const auto foreign = crypto::random_locked_key();
    put_catalog(space, sealed_fixture(foreign.view(), kLabel, 3,
                                      encode_catalog_entries({disk_entry("altrui", 1)})));

    const auto loaded = load(space);

    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), CoreError::from_crypto(crypto::CryptoError::CommitmentMismatch));
    EXPECT_NE(loaded.error().message().find("commitment"), std::string::npos);
    EXPECT_EQ(space.version(), 2);
    EXPECT_FALSE(update(space, unchanged()));
    // The two versions are the puts made by this test; the failed update must not overwrite a
    // catalog it could not open.
    EXPECT_EQ(space.memory->versions(kCatalogObject).size(), 2u);
}

TEST(DiskCatalog, AlteredVersionOrBytesFailAuthentication) {
    TestSpace space;
    const auto sealed = sealed_fixture(space.master_key->view(), kLabel, 3,
                                       encode_catalog_entries({disk_entry("uno", 1)}));
    auto relabelled = sealed;
    // Both 3 and 2 are supported versions, so the header itself is accepted. The failure shows
    // that the version is covered by authentication and a catalog cannot be passed off as an older
    // format.
    relabelled[4] = 2;
    auto flipped = sealed;
    flipped.back() ^= 0x01;
    for (const auto& altered : {relabelled, flipped}) {
        put_catalog(space, altered);
        EXPECT_EQ(load(space),
                  std::unexpected(CoreError::from_crypto(crypto::CryptoError::AeadAuth)));
    }
}

TEST(DiskCatalog, SavingTheSameListTwiceStoresIdenticalBytes) {
    TestSpace space;
    ASSERT_TRUE(update(space, append(disk_entry("uno", 1))));
    ASSERT_TRUE(update(space, unchanged()));

    const auto versions = space.memory->versions(kCatalogObject);
    ASSERT_EQ(versions.size(), 2u);
    // Equal bytes require sealing to be deterministic: the same key, label, version and list must
    // give the same container, with no fresh randomness on each save.
    EXPECT_EQ(versions[0].bytes, versions[1].bytes);
}

TEST(DiskCatalog, RefusedChangeOrFailedLoadWritesNothing) {
    TestSpace space;
    ASSERT_TRUE(update(space, append(disk_entry("uno", 1))));

    const auto refused =
        update(space, [](std::vector<DiskEntry>& entries) -> std::expected<void, CoreError> {
            // The list is emptied before the change fails, so a save that ignored the error would
            // replace the catalog with an empty one.
            entries.clear();
            return std::unexpected(CoreError(CoreError::Kind::DiskExists));
        });
    EXPECT_EQ(refused, std::unexpected(CoreError(CoreError::Kind::DiskExists)));

    // The update has to read the record before changing it, so a failed read ends it with the
    // storage error and no write.
    space.memory->fail(BlobStoreOperation::Get, storage::StorageError::offline());
    EXPECT_EQ(update(space, unchanged()),
              std::unexpected(CoreError::from_storage(storage::StorageError::offline())));
    EXPECT_EQ(space.memory->versions(kCatalogObject).size(), 1u);
}

// An active entry has neither mark. The purge view asks only for reclaiming, whether or not the
// entry is also in the trash, so one that is merely trashed appears in neither view. Both views
// keep the catalog order.
TEST(DiskCatalog, ViewsFilterByTrashAndPurge) {
    TestSpace space;
    const DiskEntry active = disk_entry("attivo", 1);
    DiskEntry trashed = disk_entry("cestinato", 2);
    trashed.deleted_at = 10;
    DiskEntry trashed_and_purging = disk_entry("in eliminazione", 3);
    trashed_and_purging.deleted_at = 10;
    trashed_and_purging.reclaiming = 20;
    DiskEntry purging = disk_entry("solo eliminazione", 4);
    purging.reclaiming = 30;
    const DiskEntry second_active = disk_entry("attivo 2", 5);
    ASSERT_TRUE(update(
        space, replace_with({active, trashed, trashed_and_purging, purging, second_active})));

    EXPECT_EQ(run_task(load_active_disk_entries(space.records())),
              (std::vector<DiskEntry>{active, second_active}));
    EXPECT_EQ(run_task(load_reclaiming_disk_entries(space.records())),
              (std::vector<DiskEntry>{trashed_and_purging, purging}));
}

// Each change reads the record only after the previous one wrote it, so none is lost, even on
// a store slow enough that without the lock all of them would read the same empty catalog.
TEST(DiskCatalog, ConcurrentCreationsAllSurvive) {
    TestSpace space;
    // Each store call now takes long enough for the updates on the four pool threads to overlap.
    space.store =
        std::make_shared<testing::DelayingStore>(space.memory, std::chrono::milliseconds(5));
    constexpr int kCreations = 8;
    boost::asio::thread_pool pool(4);
    for (int i = 0; i < kCreations; ++i) {
        const DiskEntry entry =
            disk_entry("disco " + std::to_string(i), static_cast<std::uint8_t>(i));
        // The entry is copied into the coroutine because the loop variable ends before the
        // coroutine may run. The space is taken by reference and stays alive, since pool.join()
        // comes first.
        boost::asio::co_spawn(
            pool,
            [&space, entry]() -> Task<void> {
                const auto updated = co_await update_disk_catalog(space.records(), append(entry));
                // ASSERT_TRUE would not compile here, because it expands to a plain return, which
                // a coroutine does not allow.
                EXPECT_TRUE(updated);
            },
            boost::asio::detached);
    }
    // Waits for the detached coroutines, so the load below sees the result of all eight updates.
    pool.join();

    const auto entries = load(space);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(kCreations));
    // The order in which the updates finish is not fixed, so entries are looked up by name and not
    // by position.
    for (int i = 0; i < kCreations; ++i) {
        const std::string name = "disco " + std::to_string(i);
        EXPECT_TRUE(std::ranges::any_of(*entries, [&](const DiskEntry& entry) {
            return entry.name == name;
        })) << name;
    }
}

}  // namespace
}  // namespace velmora::state::disk_catalog_test
