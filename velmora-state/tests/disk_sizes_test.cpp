/*
 * Exercises the sealed record that holds the declared sizes of all disks, through load_disk_sizes,
 * save_disk_sizes and disk_declared_size. A save reads the whole map, changes one disk's entry and
 * writes the map back, so the tests check that other entries survive, that a failed read stops the
 * write, and that overlapping saves lose nothing. Fixtures are put straight into the memory store,
 * and results are also opened without the loader, so a matching mistake in reading and writing
 * cannot hide.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/disk_size_map.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "delaying_store.hpp"
#include "test_space.hpp"

namespace velmora::state::disk_sizes_test {
namespace {

using storage::BlobStoreOperation;
using storage::testing::run_task;
using testing::container_version;
using testing::opened_fixture;
using testing::sealed_fixture;
using testing::TestSpace;

constexpr std::string_view kLabel = crypto::labels::kDiskSizes;

DiskId disk(std::uint8_t seed) {
    DiskId id;
    id.bytes.fill(seed);
    return id;
}

class DiskSizesTest : public ::testing::Test {
  protected:
    std::expected<DiskSizeMap, CoreError> load() {
        return run_task(load_disk_sizes(space_.records()));
    }
    std::expected<void, CoreError> save(DiskId id, std::optional<std::uint64_t> size) {
        return run_task(save_disk_sizes(space_.records(), id, size));
    }
    std::expected<std::optional<std::uint64_t>, CoreError> declared(DiskId id) {
        return run_task(disk_declared_size(space_.records(), id));
    }
    // Bypasses save_disk_sizes, so a test can choose an older container version or a foreign key.
    // The put counts as a write in writes().
    void put_fixture(std::uint16_t version, const DiskSizeMap& sizes, crypto::KeyView master_key) {
        ASSERT_TRUE(run_task(space_.memory->put(
            kSizesObject, sealed_fixture(master_key, kLabel, version, encode_disk_id_map(sizes)))));
    }
    std::vector<std::uint8_t> stored() const { return space_.stored(kSizesObject); }
    std::size_t writes() const { return space_.memory->versions(kSizesObject).size(); }
    // Opens the record with the master key directly; value() throws if the map inside does not
    // decode.
    DiskSizeMap stored_map() const {
        return read_size_map(opened_fixture(space_.master_key->view(), kLabel, stored())).value();
    }

    TestSpace space_;
};

TEST_F(DiskSizesTest, MissingRecordHasNoSizesAndFirstSaveWritesTheCurrentFormat) {
    EXPECT_EQ(load(), DiskSizeMap{});
    EXPECT_EQ(declared(disk(1)), std::nullopt);

    // Clearing a size when no record exists still creates one, holding an empty map.
    ASSERT_TRUE(save(disk(1), std::nullopt));
    EXPECT_EQ(container_version(stored()), 3);
    EXPECT_EQ(stored_map(), DiskSizeMap{});

    ASSERT_TRUE(save(disk(1), 1000));
    EXPECT_EQ(stored_map(), (DiskSizeMap{{disk(1), 1000}}));
    EXPECT_EQ(declared(disk(1)), 1000u);
    EXPECT_EQ(space_.memory->calls(BlobStoreOperation::PutCheckpoint), 0u);
}

TEST_F(DiskSizesTest, SettingAndClearingTouchOnlyThatDisk) {
    put_fixture(3, {{disk(1), 10}, {disk(2), 20}, {disk(3), 30}}, space_.master_key->view());

    ASSERT_TRUE(save(disk(2), 25));
    EXPECT_EQ(load(), (DiskSizeMap{{disk(1), 10}, {disk(2), 25}, {disk(3), 30}}));

    ASSERT_TRUE(save(disk(1), std::nullopt));
    EXPECT_EQ(load(), (DiskSizeMap{{disk(2), 25}, {disk(3), 30}}));
    EXPECT_EQ(declared(disk(1)), std::nullopt);

    const std::size_t before = writes();
    // Disk 9 has no entry, yet the save writes once more and leaves the map as it was.
    ASSERT_TRUE(save(disk(9), std::nullopt));
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(load(), (DiskSizeMap{{disk(2), 25}, {disk(3), 30}}));
}

TEST_F(DiskSizesTest, OlderContainerIsReadAndRewrittenInTheCurrentFormat) {
    for (const std::uint16_t version : {1, 2}) {
        // Replaces the record left by the previous round, so disk 2 is absent again before the
        // save below.
        put_fixture(version, {{disk(1), 10}}, space_.master_key->view());
        EXPECT_EQ(load(), (DiskSizeMap{{disk(1), 10}})) << version;

        ASSERT_TRUE(save(disk(2), 20));
        EXPECT_EQ(container_version(stored()), 3);
        EXPECT_EQ(stored_map(), (DiskSizeMap{{disk(1), 10}, {disk(2), 20}}));
    }
}

TEST_F(DiskSizesTest, RecordOfAnotherMasterKeyFailsAndASaveWritesNothing) {
    const auto foreign = crypto::random_locked_key();
    put_fixture(3, {{disk(1), 10}}, foreign.view());
    const auto crypto_error = CoreError::from_crypto(crypto::CryptoError::CommitmentMismatch);

    EXPECT_EQ(load(), std::unexpected(crypto_error));
    EXPECT_EQ(declared(disk(1)), std::unexpected(crypto_error));
    EXPECT_EQ(save(disk(1), 5), std::unexpected(crypto_error));
    // The single write is the fixture's own. Had the save gone on after failing to open the
    // record, it would have replaced every stored size with a map of one entry.
    EXPECT_EQ(writes(), 1u);
}

TEST_F(DiskSizesTest, DamagedRecordsFailAsTheirLayer) {
    auto newer = sealed_fixture(space_.master_key->view(), kLabel, 3, encode_disk_id_map({}));
    // Byte 4 of the container holds its version; 4 is newer than the 3 written today, so the
    // header is refused.
    newer[4] = 4;
    // Sealed correctly, so the container opens and the failure comes from the map inside: a count
    // of 1 followed by a single byte of the id.
    const auto cut_map = sealed_fixture(space_.master_key->view(), kLabel, 3,
                                        std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 7});
    ASSERT_TRUE(run_task(space_.memory->put(kSizesObject, newer)));
    EXPECT_EQ(load(), std::unexpected(CoreError::from_header(crypto::HeaderError::newer(4))));
    ASSERT_TRUE(run_task(space_.memory->put(kSizesObject, cut_map)));
    EXPECT_EQ(load(), std::unexpected(CoreError::from_encoding(EncodingError::unexpected_end())));

    space_.memory->fail(BlobStoreOperation::Get, storage::StorageError::offline());
    EXPECT_EQ(save(disk(1), 5),
              std::unexpected(CoreError::from_storage(storage::StorageError::offline())));
    // Both writes are the puts above; the save that could not read added none.
    EXPECT_EQ(writes(), 2u);
}

TEST_F(DiskSizesTest, ConcurrentSavesOfDifferentDisksAllSurvive) {
    // The delays make the saves overlap. One that wrote back a map read before another save
    // finished would drop that disk's size.
    space_.store =
        std::make_shared<testing::DelayingStore>(space_.memory, std::chrono::milliseconds(5));
    constexpr std::uint8_t kDisks = 6;
    boost::asio::thread_pool pool(4);
    for (std::uint8_t i = 1; i <= kDisks; ++i) {
        boost::asio::co_spawn(
            pool,
            [this, i]() -> Task<void> {
                // i is captured by value because the loop moves on while this coroutine is still
                // running.
                const auto saved = co_await save_disk_sizes(space_.records(), disk(i), i * 100u);
                EXPECT_TRUE(saved);
            },
            boost::asio::detached);
    }
    // Waits until every save has finished; loading sooner could miss entries, and the coroutines
    // use this fixture.
    pool.join();

    DiskSizeMap expected;
    for (std::uint8_t i = 1; i <= kDisks; ++i) expected[disk(i)] = i * 100u;
    EXPECT_EQ(load(), expected);
}

}  // namespace
}  // namespace velmora::state::disk_sizes_test
