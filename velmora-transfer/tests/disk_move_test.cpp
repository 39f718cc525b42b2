/*
 * Runs disk moves from start to finish on a MoveSpace, whose back ends, catalog and record store
 * each test builds afresh and then inspects. A move goes through two calls: move_disk records the
 * destination in the disk's catalog entry, copies the chunks and verifies them, then
 * finish_disk_move switches the entry and frees the back ends left behind. The tests call the
 * second only after a move that reported nothing missing. Interrupted and failing moves are judged
 * by their counts, their progress reports and the number of writes. The last tests call copy_chunk
 * and record_move directly, without the surrounding move.
 */
#include <gtest/gtest.h>

#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/move_completion.hpp>

#include "move_fixtures.hpp"

namespace velmora::transfer::disk_move_test {
namespace {

using storage::BackendOperation;
using testing::bucket;
using testing::MoveSpace;
using testing::ProgressLog;
using testing::run_task;
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The text that message() puts before the reason of a Serialization error; the refusal tests
// prepend it so that they can compare the whole message.
constexpr std::string_view kRefusal = "(de)serializzazione dello stato: ";

// Without names the destination has no back ends of its own, which the move takes as the default
// store. The default of 1 data and 0 parity fragments puts one fragment of each chunk on the
// destination.
MoveDestination to(const std::vector<std::string>& buckets, std::uint8_t data = 1,
                   std::uint8_t parity = 0) {
    MoveDestination destination{.backends = {}, .data = data, .parity = parity};
    for (const std::string& name : buckets) destination.backends.push_back(bucket(name));
    return destination;
}

// The log and the control stay with the caller, so a callback set on the log can stop the move
// while it runs, and both can be examined afterwards.
std::expected<MoveOutcome, state::CoreError> move(MoveSpace& space, const MoveDestination& dest,
                                                  ProgressLog& log,
                                                  state::OperationControl& control) {
    return run_task(move_disk(space.space(), "Disco", dest, 1700000000, log.callback(), control));
}

// For tests that neither watch nor stop the move: the fresh control is never stopped, so an
// earlier call's interruption doesn't carry over into this one.
std::expected<MoveOutcome, state::CoreError> move(MoveSpace& space, const MoveDestination& dest) {
    ProgressLog log;
    state::OperationControl control;
    return move(space, dest, log, control);
}

// Throws where a test would assert, because gtest's fatal assertions can't be used in a function
// that returns a value. The result is how many back ends were released: 1 for a move from "a" to
// "c", 2 when two source accounts are freed.
std::uint64_t finish(MoveSpace& space) {
    auto released = run_task(finish_disk_move(space.space(), "Disco", [](auto, auto) {}));
    if (!released) throw std::runtime_error(released.error().message());
    return *released;
}

// A running total that already includes the puts made while the disk was created, so tests take it
// before the step they measure and compare the difference.
std::uint64_t record_puts(const MoveSpace& space) {
    return space.store->calls(storage::BlobStoreOperation::Put);
}

TEST(DiskMove, AToCMovesVerifiesFreesAAndEveryFileReadsBack) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a"}, 3);

    const auto outcome = move(space, to({"c"}));

    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->copied, 3u);
    EXPECT_EQ(outcome->missing, 0u);
    EXPECT_TRUE(outcome->failed_chunks.empty());
    // Read before finish(), while the entry still has its move recorded and "a" still has its
    // objects; the same check at the end covers the switched entry with "a" emptied.
    EXPECT_TRUE(space.reads_back("Disco", 3)) << "during the move";
    const auto missing = run_task(check_move_destination(space.space(), "Disco"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(finish(space), 1u);
    EXPECT_EQ(space.objects("a", id), 0u);
    const state::DiskEntry entry = space.catalog().at(0);
    EXPECT_EQ(entry.backends, std::vector{bucket("c")});
    EXPECT_FALSE(entry.spostamento);
    EXPECT_TRUE(space.reads_back("Disco", 3));
}

// "b" is on both sides of the move, so only "a" may be released: finish() answers 1, not 2.
TEST(DiskMove, ABToBCReleasesAAloneAndBKeepsItsObjects) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a", "b"}, 3, 1, 1);
    const std::size_t b_before = space.objects("b", id);

    ASSERT_TRUE(move(space, to({"b", "c"}, 1, 1)));

    EXPECT_EQ(finish(space), 1u);
    EXPECT_EQ(space.objects("a", id), 0u);
    // At least as many, not exactly as many: the move may add objects to "b" for the new layout,
    // but must not take away those it held.
    EXPECT_GE(space.objects("b", id), b_before);
    EXPECT_TRUE(space.reads_back("Disco", 3));
}

TEST(DiskMove, MovesToTheDefaultStore) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a"}, 2);

    const auto outcome = move(space, to({}));

    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->missing, 0u);
    EXPECT_EQ(finish(space), 1u);
    EXPECT_EQ(space.objects("a", id), 0u);
    // Two files of one chunk each, with one fragment per chunk, make two objects in the default
    // store, which the space knows as "local".
    EXPECT_EQ(space.objects("local", id), 2u);
    EXPECT_TRUE(space.catalog().at(0).backends.empty());
    EXPECT_TRUE(space.reads_back("Disco", 2));
}

// Accounts of one provider on both sides of a move: every file still reads back once the
// entry is switched and the old accounts are freed, whatever position each account held in
// the joint opening. The last case is a disk on accounts linked before linked-account texts.
TEST(DiskMove, EveryFileReadsBackAfterAMoveAmongAccountsOfOneProvider) {
    using storage::BackendConfig;
    using testing::google;
    // `freed` names the storages to find empty after the move, and its length is also the count
    // finish() must return. `parity` belongs to the destination; the source's is worked out in the
    // loop.
    const struct {
        std::string name;
        std::vector<BackendConfig> source;
        std::vector<std::string> freed;
        std::vector<BackendConfig> destination;
        std::uint8_t parity;
    } cases[] = {
        {"between two accounts", {google("g1")}, {"g1"}, {google("g2")}, 0},
        {"to two accounts", {google("g1")}, {"g1"}, {google("g2"), google("g3")}, 1},
        {"from another kind to two accounts",
         {bucket("a")},
         {"a"},
         {google("g2"), google("g3")},
         1},
        {"from two earlier accounts",
         {google("g1", false), google("g2", false)},
         {"g1", "g2"},
         {google("g3")},
         0},
    };
    for (const auto& c : cases) {
        MoveSpace space;
        // One data fragment plus parity fills the source exactly: one account gives parity 0, two
        // accounts give parity 1.
        const auto source_parity = static_cast<std::uint8_t>(c.source.size() - 1);
        const DiskId id = space.create_on("Disco", c.source, 4, 1, source_parity);
        // Checked before the move too, so that a disk that was unreadable from the start isn't
        // mistaken for a failure of the move.
        ASSERT_TRUE(space.reads_back("Disco", 4)) << c.name;
        const MoveDestination destination{.backends = c.destination, .data = 1, .parity = c.parity};

        const auto outcome = move(space, destination);

        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message();
        EXPECT_EQ(outcome->missing, 0u) << c.name;
        EXPECT_EQ(finish(space), c.freed.size()) << c.name;
        for (const std::string& freed : c.freed) EXPECT_EQ(space.objects(freed, id), 0u) << c.name;
        const state::DiskEntry entry = space.catalog().at(0);
        EXPECT_FALSE(entry.spostamento) << c.name;
        EXPECT_EQ(entry.backends, c.destination) << c.name;
        EXPECT_TRUE(space.reads_back("Disco", 4)) << c.name;
    }
}

TEST(DiskMove, CopiesInBatchesOf64WithOneSaveEach) {
    MoveSpace space;
    space.create("Disco", {"a"}, 130);
    ProgressLog log;
    state::OperationControl control;
    // The verification reports from its own (0, total) on.
    log.on_report = [&](std::uint64_t done, std::uint64_t total) {
        // The copy's own (0, 130) is the first report, when the log holds a single entry. A later
        // report with zero done can only open the verification, so the stop comes after all the
        // copying and saving.
        if (done == 0 && log.reports.size() > 1) control.stop();
        (void)total;
    };
    const std::uint64_t puts_before = record_puts(space);

    const auto outcome = move(space, to({"c"}), log, control);

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->copied, 130u);
    // 130 chunks go as 64, 64 and 2, giving one report at the start and one after each batch.
    // Later reports belong to the verification and are left out.
    const Reports copy_reports(log.reports.begin(), log.reports.begin() + 4);
    EXPECT_EQ(copy_reports, (Reports{{0, 130}, {64, 130}, {128, 130}, {130, 130}}));
    // The catalog update of the recording, then one commit per batch.
    EXPECT_EQ(record_puts(space) - puts_before, 1u + 3u);
}

TEST(DiskMove, AStopAfterTheFirstBatchLeavesTheRestForTheNextCall) {
    MoveSpace space;
    space.create("Disco", {"a"}, 130);
    ProgressLog log;
    state::OperationControl control;
    log.on_report = [&](std::uint64_t done, std::uint64_t total) {
        // The save of the first 64 chunks must survive the stop, since the second call relies on
        // it to know what is already there.
        if (done == 64 && total == 130) control.stop();
    };

    const auto first = move(space, to({"c"}), log, control);

    ASSERT_TRUE(first);
    EXPECT_TRUE(first->interrupted);
    EXPECT_EQ(first->copied, 64u);
    // kNotVerified keeps an interrupted move apart from one that was verified with 0 missing.
    EXPECT_EQ(first->missing, kNotVerified);
    const std::uint64_t puts_after_first = space.calls("c", BackendOperation::PutReturningId);
    EXPECT_EQ(puts_after_first, 64u);

    // Resumes with a control of its own: 130 - 64 = 66 chunks are copied and the other 64 counted
    // as already there. The put count on "c" confirms that none of those 64 was uploaded again.
    const auto second = move(space, to({"c"}));

    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->copied, 66u);
    EXPECT_EQ(second->already_there, 64u);
    EXPECT_EQ(space.calls("c", BackendOperation::PutReturningId) - puts_after_first, 66u);
    EXPECT_EQ(second->missing, 0u);
    EXPECT_TRUE(space.reads_back("Disco", 130));
}

TEST(DiskMove, AChunkThatCannotBeReadIsListedAndNothingIsVerified) {
    MoveSpace space;
    space.create("Disco", {"b"}, 3);
    // The fault strikes a single read, so one of the three chunks fails and the other two are
    // still copied. Being used up by then, it doesn't disturb the reads that check the disk at the
    // end.
    space.storages.at("b").faulty->add_fault(
        BackendOperation::GetWithHint,
        storage::Fault::fail(storage::StorageError::backend("guasto")).times(1));

    const auto outcome = move(space, to({"c"}));

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failed_chunks.size(), 1u);
    EXPECT_EQ(outcome->failed_chunks.at(0).size(), 64u);
    EXPECT_EQ(outcome->copied, 2u);
    EXPECT_EQ(outcome->missing, kNotVerified);
    EXPECT_TRUE(space.reads_back("Disco", 3));
}

TEST(DiskMove, StopsBeforeTheFirstBatchAndDuringTheVerification) {
    {
        MoveSpace space;
        space.create("Disco", {"a"}, 2);
        ProgressLog log;
        state::OperationControl control;
        // Stopped before the call, so no batch starts; the destination is recorded all the same,
        // and a later move can resume it.
        control.stop();

        const auto outcome = move(space, to({"c"}), log, control);

        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->interrupted);
        EXPECT_EQ(outcome->copied, 0u);
        EXPECT_EQ(outcome->missing, kNotVerified);
        EXPECT_TRUE(space.catalog().at(0).spostamento) << "the move stays recorded";
    }
    {
        MoveSpace space;
        space.create("Disco", {"a"}, 2);
        ProgressLog log;
        state::OperationControl control;
        log.on_report = [&](std::uint64_t done, std::uint64_t) {
            // The third report is the verification's opening (0, 2), after the copy's (0, 2) and
            // (2, 2). Stopping there leaves both chunks copied but the result unverified.
            if (done == 0 && log.reports.size() == 3) control.stop();
        };

        const auto outcome = move(space, to({"c"}), log, control);

        ASSERT_TRUE(outcome);
        EXPECT_EQ(log.reports, (Reports{{0, 2}, {2, 2}, {0, 2}}));
        EXPECT_EQ(outcome->copied, 2u);
        EXPECT_TRUE(outcome->interrupted);
        EXPECT_EQ(outcome->missing, kNotVerified);
    }
}

TEST(DiskMove, NothingLeftToCopyReportsZeroOfZeroAndSavesNothing) {
    MoveSpace space;
    space.create("Disco", {"a"}, 3);
    // The first move is left unfinished on purpose: its record is still pending, so the second
    // call resumes it and finds all three chunks in place.
    ASSERT_TRUE(move(space, to({"c"})));
    ProgressLog log;
    state::OperationControl control;
    const std::uint64_t puts_before = record_puts(space);

    const auto again = move(space, to({"c"}), log, control);

    ASSERT_TRUE(again);
    EXPECT_EQ(again->copied, 0u);
    EXPECT_EQ(again->already_there, 3u);
    EXPECT_EQ(again->missing, 0u);
    // The copy phase still reports once, with a total of 0, and the verification then starts over
    // all 3 chunks.
    EXPECT_EQ(log.reports.at(0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(log.reports.at(1), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
    // Only the catalog rewrite of the resumed recording.
    EXPECT_EQ(record_puts(space) - puts_before, 1u);
}

// Calls copy_chunk with a cached copy that is either intact or damaged. An intact one must do
// without the source, and a damaged one must be passed over for the source, or fail when that
// can't be read.
TEST(CopyChunk, TakesTheCachedCopyOnlyWhenItOpens) {
    struct Case {
        std::string name;
        bool damage_cached_copy;
        bool source_reachable;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"a good copy, source unreachable", false, false, true},
        {"a damaged copy, source reachable", true, true, true},
        {"a damaged copy, source unreachable", true, false, false},
    };
    for (const Case& c : cases) {
        MoveSpace space;
        space.create("Disco", {"b"}, 1);
        auto disk = run_task(engine::open_existing_disk(space.space(), "Disco"));
        ASSERT_TRUE(disk) << c.name;
        const storage::ChunkRef chunk = (*disk->fat.resolve_path_node("/f0"))->chunks.at(0);
        const storage::PlacementEntry entry = disk->placement.at(chunk.id);
        // Fetched while "b" still answers: the fault that makes the source unreachable is added
        // further down, after the cache has been filled.
        auto sealed = run_task(storage::get_chunk_fragments(disk->backends, entry));
        ASSERT_TRUE(sealed) << c.name;
        // One flipped bit in the last byte is enough to keep the sealed chunk from opening, while
        // its length stays the same.
        if (c.damage_cached_copy) sealed->back() ^= 1;
        storage::testing::TempFolder folder;
        auto cache = state::open_chunk_cache(folder.path(), 1 << 20);
        ASSERT_TRUE(cache) << c.name;
        ASSERT_TRUE(state::cache_put(*cache, chunk.id, *sealed)) << c.name;
        disk->chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
        if (!c.source_reachable) {
            space.storages.at("b").faulty->add_fault(
                BackendOperation::GetWithHint,
                storage::Fault::fail(storage::StorageError::backend("irraggiungibile")));
        }
        const engine::BackendSet target{{space.storages.at("c").counting}, 1, 0};

        const auto placed = run_task(copy_chunk(*disk, target, chunk.id, entry, &chunk));

        ASSERT_EQ(placed.has_value(), c.copied) << c.name;
        if (!c.copied) continue;
        // Reads the chunk back from the target and opens it with the disk, since a successful
        // result alone wouldn't show that a damaged cached copy had been kept out.
        const auto moved = run_task(storage::get_chunk_fragments(target.backends, *placed));
        ASSERT_TRUE(moved) << c.name;
        EXPECT_TRUE(engine::chunk_opens(*disk, chunk, *moved)) << c.name;
    }
}

struct RecordCase {
    std::string name;
    std::vector<std::string> disk;
    std::vector<std::string> first;  // a move recorded before, when not empty
    std::vector<std::string> destination;
    std::string refusal;  // empty: allowed
};

// Order and repetition don't count: {"b", "a"} equals {"a", "b"} and is refused, while {"a", "a"}
// is just {"a"} and may move to {"a", "b"}. A pending move accepts its own destination again, as
// Resumed, and no other.
TEST(RecordMove, RefusesOrAllowsByTheSetsOfIds) {
    const std::vector<RecordCase> cases = {
        {"same ids in another order",
         {"a", "b"},
         {},
         {"b", "a"},
         "il disco è già su quel supporto"},
        {"superset", {"a"}, {}, {"a", "b"}, ""},
        {"subset", {"a", "b"}, {}, {"a"}, ""},
        {"one storage twice to two", {"a", "a"}, {}, {"a", "b"}, ""},
        {"another destination while one is pending",
         {"a"},
         {"c"},
         {"b"},
         "questo disco ha già uno spostamento in corso"},
        {"the pending destination again", {"a"}, {"c"}, {"c"}, ""},
    };
    for (const RecordCase& c : cases) {
        MoveSpace space;
        space.create("Disco", c.disk, 1);
        if (!c.first.empty()) {
            ASSERT_TRUE(run_task(record_move(space.space(), "Disco", to(c.first), 1))) << c.name;
        }
        // Taken after any first recording, so in the pending case the comparison also shows that a
        // refusal leaves the earlier move as it was.
        const auto before = space.catalog();

        const auto recorded = run_task(record_move(space.space(), "Disco", to(c.destination), 2));

        if (c.refusal.empty()) {
            ASSERT_TRUE(recorded) << c.name << ": " << recorded.error().message();
            EXPECT_EQ(*recorded, c.first.empty() ? MoveRecording::Recorded : MoveRecording::Resumed)
                << c.name;
            EXPECT_TRUE(space.catalog().at(0).spostamento) << c.name;
        } else {
            ASSERT_FALSE(recorded) << c.name;
            EXPECT_EQ(recorded.error().kind(), state::CoreError::Kind::Serialization) << c.name;
            EXPECT_EQ(recorded.error().message(), std::string(kRefusal) + c.refusal) << c.name;
            EXPECT_EQ(space.catalog(), before) << c.name;
        }
    }
}

TEST(RecordMove, RefusesAnOlderCatalogAndADestinationHoldingThisDisk) {
    {
        MoveSpace space;
        space.create("Disco", {"a"}, 1);
        space.downgrade_catalog();

        const auto recorded = run_task(record_move(space.space(), "Disco", to({"c"}), 1));

        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().message(),
                  std::string(kRefusal) +
                      "il catalogo di questo spazio è in un formato precedente: convertilo prima "
                      "di spostare un disco");
        EXPECT_FALSE(space.catalog().at(0).spostamento);
    }
    {
        MoveSpace space;
        const DiskId id = space.create("Disco", {"a"}, 1);
        const std::vector<std::uint8_t> bytes{1};
        // Written straight to the memory back end of "c", under this disk's own prefix. A single
        // one-byte object there is enough for the destination to count as already holding the
        // disk.
        ASSERT_TRUE(run_task(space.storages.at("c").memory->put(
            "disks/" + state::disk_id_text(id) + "/obj/" + std::string(32, '0'), bytes)));

        const auto recorded = run_task(record_move(space.space(), "Disco", to({"c"}), 1));

        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().message(),
                  std::string(kRefusal) + "questo disco è già presente su questo supporto");
        // A refused move must leave no trace in the entry; otherwise a later attempt with another
        // destination would meet a pending move.
        EXPECT_FALSE(space.catalog().at(0).spostamento);
    }
}

}  // namespace
}  // namespace velmora::transfer::disk_move_test
