/*
 * Checks how loading a stored disk treats fragments whose back-end id is not among the back ends
 * given to the load. Each test commits a placement map with old ids through the fixture, reloads
 * it against another list, then counts fragments per id and Put calls on the blob store. A stale
 * id is rewritten to the one back end of its kind, and the new map is stored by a single commit
 * unless the load only looks. Ids without a usable target, and commits that fail, must leave the
 * disk loadable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::placement_realignment_test {
namespace {

using storage::BlobStoreOperation;
using testing::commit;

// The storage sink is set once per process, so the lines are checked in a fresh process of
// their own: it collects what `act` emits and exits with 0 when the realignment lines are
// `expected` (printing them either way).
std::vector<std::string>& collected_lines() {
    static std::vector<std::string> lines;
    return lines;
}

void expect_lines(const std::function<void()>& act, const std::vector<std::string>& expected) {
    // In this style the child process runs the test again from its start, so the setup before this
    // call is repeated there. Loads made in that setup emit their lines before the sink is set, so
    // only what `act` emits is collected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            storage::set_storage_diag_sink([](std::string_view line) {
                if (line.starts_with("placement: ")) collected_lines().emplace_back(line);
            });
            act();
            for (const std::string& line : collected_lines()) {
                // The empty pattern below matches any output, so the exit code alone decides;
                // these lines are there to show up in the failure message.
                std::fprintf(stderr, "%s\n", line.c_str());
            }
            std::exit(collected_lines() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

state::BackendList backends_named(std::initializer_list<const char*> ids) {
    state::BackendList list;
    for (const char* id : ids) list.push_back(std::make_shared<storage::MemoryBackend>(id));
    return list;
}

class PlacementRealignmentTest : public ::testing::Test {
  protected:
    // Stores a disk whose chunks each have `per_chunk` fragments on every given id.
    void store_placement(std::size_t chunks, std::initializer_list<const char*> ids,
                         std::size_t per_chunk = 1) {
        state::OpenDisk disk = stored_.create();
        for (std::size_t c = 0; c < chunks; ++c) {
            Hash id;
            // The chunk number is spread over two bytes to keep ids distinct beyond 256 chunks:
            // chunk 300 gives 44 and 1. With one byte, chunks 0 and 256 would share an entry.
            id.bytes[0] = static_cast<std::uint8_t>(c);
            id.bytes[1] = static_cast<std::uint8_t>(c >> 8);
            disk.placement.insert_or_assign(id, {});
            std::vector<storage::FragmentLoc>& fragments = disk.placement.fragments_at(id);
            for (const char* backend : ids) {
                for (std::size_t f = 0; f < per_chunk; ++f) {
                    // The index starts again at 0 for each back end and the object key is the same
                    // throughout. That is enough for counting ids, but these fragments cannot be
                    // read back as content.
                    fragments.push_back({.index = static_cast<std::uint16_t>(f),
                                         .backend = backend,
                                         .object_key = "k",
                                         .frag_hash = {},
                                         .locator = {}});
                }
            }
        }
        ASSERT_TRUE(commit(disk));
    }

    // Counts fragments, not chunks: 200 chunks with 5 fragments each on an id give 1000.
    [[nodiscard]] std::size_t fragments_on(const state::OpenDisk& disk, std::string_view id) const {
        std::size_t count = 0;
        for (const auto& [chunk, entry] : disk.placement) {
            count += std::ranges::count(entry.fragments, id, &storage::FragmentLoc::backend);
        }
        return count;
    }

    // The counter is cumulative and includes the commit made by store_placement, so tests take a
    // value before the load and compare against it.
    [[nodiscard]] std::uint64_t puts() const {
        return stored_.store().calls(BlobStoreOperation::Put);
    }

    testing::StoredDisk stored_;
};

TEST_F(PlacementRealignmentTest, StaleIdsAreRewrittenWithOneCommitForAllFragments) {
    store_placement(200, {"gdrive:A", "s3:X"}, 5);
    const state::BackendList backends = backends_named({"gdrive:B", "s3:X"});
    const std::uint64_t before = puts();

    const state::OpenDisk loaded = stored_.reload(backends);
    EXPECT_EQ(fragments_on(loaded, "gdrive:B"), 1000u);
    EXPECT_EQ(fragments_on(loaded, "s3:X"), 1000u);
    EXPECT_EQ(puts(), before + 1);
    // The flag is clear because the rewritten map has already been stored; when that commit fails,
    // the load leaves it set.
    EXPECT_FALSE(loaded.full_state_due);

    // The realigned state is what the store holds now: nothing more to do.
    const state::OpenDisk again = stored_.reload(backends);
    EXPECT_EQ(fragments_on(again, "gdrive:B"), 1000u);
    EXPECT_EQ(puts(), before + 1);
}

TEST_F(PlacementRealignmentTest, ALookRealignsInMemoryAndWritesNothing) {
    store_placement(20, {"gdrive:A", "s3:X"}, 5);
    const state::BackendList backends = backends_named({"gdrive:B", "s3:X"});
    const auto look = [&] {
        return testing::run_disk_task(load_disk_from_store(stored_.master_key(), stored_.id(),
                                                           stored_.store_handle(), backends, 4, 2,
                                                           Realignment::InMemory));
    };
    const std::uint64_t before = puts();
    const auto looked = look();
    ASSERT_TRUE(looked);
    EXPECT_EQ(fragments_on(*looked, "gdrive:B"), 100u);
    EXPECT_EQ(puts(), before);
    expect_lines([&] { (void)look(); }, {});
    EXPECT_EQ(fragments_on(stored_.reload(backends), "gdrive:B"), 100u);  // stored at last
    // The second look ran in the child process against that process's own store, so the single
    // extra Put here belongs to the reload.
    EXPECT_EQ(puts(), before + 1);
}

TEST_F(PlacementRealignmentTest, TheRewriteIsLoggedOnceWithItsCountAndChanges) {
    // Only the 200 x 5 fragments on gdrive:A count as rewritten, since s3:X is still in the list.
    // The second reload finds the stored map already realigned and adds no line.
    store_placement(200, {"gdrive:A", "s3:X"}, 5);
    expect_lines(
        [this] {
            const state::BackendList backends = backends_named({"gdrive:B", "s3:X"});
            (void)stored_.reload(backends);
            (void)stored_.reload(backends);
        },
        {"placement: riallineati 1000 frammenti («gdrive:A» -> «gdrive:B») — il disco non "
         "dipende piu' dal ripiego"});
}

TEST_F(PlacementRealignmentTest, TheChangeListNamesEachRewrittenId) {
    // Of the 2 x 3 fragments, the two on onedrive:same keep their id, which leaves 4. The expected
    // line names dropbox before gdrive although the fragments were stored the other way round.
    store_placement(2, {"gdrive:A", "dropbox:old", "onedrive:same"});
    expect_lines(
        [this] {
            (void)stored_.reload(backends_named({"onedrive:same", "gdrive:B", "dropbox:new"}));
        },
        {"placement: riallineati 4 frammenti («dropbox:old» -> «dropbox:new», «gdrive:A» -> "
         "«gdrive:B») — il disco non dipende piu' dal ripiego"});
}

TEST_F(PlacementRealignmentTest, IdsWithoutASingleSameKindTargetStay) {
    // The s3, webdav and local ids stay although each has exactly one target with the same prefix.
    // The gdrive id stays because two gdrive targets leave no single choice.
    store_placement(3, {"s3:old", "webdav:old", "local:old", "gdrive:third"});
    const state::BackendList backends =
        backends_named({"s3:X", "webdav:X", "local:X", "gdrive:one", "gdrive:two"});
    const std::uint64_t before = puts();

    const state::OpenDisk loaded = stored_.reload(backends);
    EXPECT_EQ(fragments_on(loaded, "s3:old"), 3u);
    EXPECT_EQ(fragments_on(loaded, "gdrive:third"), 3u);
    EXPECT_EQ(puts(), before);
    EXPECT_FALSE(loaded.full_state_due);
    expect_lines([&] { (void)stored_.reload(backends); }, {});
}

TEST_F(PlacementRealignmentTest, AFailedCommitIsLoggedAndTheLoadStillSucceeds) {
    store_placement(4, {"gdrive:A"});
    // Set after store_placement, whose own commit has to succeed. The fault stays in force, so
    // each later load fails to store its rewrite.
    stored_.store().fail(BlobStoreOperation::Put, storage::StorageError::backend("pieno"));
    const state::BackendList backends = backends_named({"gdrive:B"});

    const state::OpenDisk loaded = stored_.reload(backends);
    // The failed commit does not undo the rewrite in memory: the loaded disk already uses the new
    // id.
    EXPECT_EQ(fragments_on(loaded, "gdrive:B"), 4u);
    EXPECT_TRUE(loaded.full_state_due);

    // The store still holds the old ids, so every load rewrites them again.
    const std::string failed =
        "placement: riallineamento non salvato ((de)serializzazione dello "
        "stato: backend: pieno) — si riprova alla prossima apertura;" +
        std::string(18, ' ') + "intanto il disco resta leggibile col ripiego";
    expect_lines(
        [&] {
            (void)stored_.reload(backends);
            (void)stored_.reload(backends);
        },
        {failed, failed});
}

}  // namespace
}  // namespace velmora::engine::placement_realignment_test
