/*
 * Runs the tasks that finish the deletion of a disk: they empty its storages and then take its
 * marked entry out of the catalog. A test adds storages, writes a catalog, puts fragments, and
 * then drives reclaim_task for one disk or resume_reclaims for the whole space. It then looks at
 * the objects left, the catalog and the diagnostic log. If a step fails the entry stays marked,
 * which is how a later resumption finds the disk again. The storages must be added before the run,
 * because the catalog entries refer to them by name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/secure_reclaims.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "reclaim_fixture.hpp"

namespace velmora::app::disk_reclaim_test {
namespace {

using storage::BackendOperation;
using testing::bucket;
using testing::drive;
using testing::object_count;
using testing::put_fragments;

// Where both disks share a storage and kOther is not marked, its objects show that a removal stays
// within one disk's prefix.
const DiskId kDeleted{{1}};
const DiskId kOther{{2}};

// A MemoryBackend whose first listing runs a task first, standing in for a change made while a
// reclaim works. Prefix removal lists through this wrapper, so the hook sees it.
class HookedBackend final : public storage::ForwardingBackend {
  public:
    HookedBackend(std::string id, std::function<Task<void>()> hook)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>(std::move(id))),
          hook_(std::move(hook)) {}

    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override {
        // Keeps the text in the coroutine's own frame, so the view need not stay valid while the
        // hook is awaited.
        const std::string wanted(prefix);
        // hook_ is emptied before the hook runs, so it runs once even if it leads to another
        // listing here. The local hook must live until the co_await ends, because a lambda
        // coroutine reads its captures from the lambda object.
        if (auto hook = std::exchange(hook_, {})) co_await hook();
        co_return co_await ForwardingBackend::list(wanted);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        // Naming StorageBackend steps over the forwarding layer, which would pass the prefix to
        // the wrapped back end and leave list() above out of it.
        return StorageBackend::remove_prefix(prefix);
    }
    Task<storage::Result<void>> remove_prefix_secure(std::string_view prefix) override {
        return StorageBackend::remove_prefix_secure(prefix);
    }

  private:
    std::function<Task<void>()> hook_;
};

// Builds a catalog entry that is marked for reclaim when reclaiming is true. The tests look at
// whether the mark is there, not at its number.
state::DiskEntry entry(const DiskId& id, std::string name,
                       std::vector<storage::BackendConfig> backends, bool reclaiming) {
    state::DiskEntry e;
    e.id = id;
    e.name = std::move(name);
    e.backends = std::move(backends);
    e.ec = {1, 0};
    if (reclaiming) e.reclaiming = 1700000000;
    return e;
}

// A file that cannot be opened reads as empty text, so expecting "" also covers a log that was
// never created.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test a space, a temporary folder and a diagnostic log of its own, so that a log line
// read back can come from that test alone.
class ReclaimTaskTest : public ::testing::Test {
  protected:
    ReclaimTaskTest() {
        env_.set("VELMORA_DIAG_FILE", log_.string());
        env_.set("VELMORA_DBG_LOG", "1");
    }

    // Resolves an entry to its storages, the target of a pending move included. It throws for a
    // disk that the catalog does not list, so it has to be called while the entry is still there.
    [[nodiscard]] state::BackendList backends_of(const DiskId& id) const {
        for (const state::DiskEntry& e : space_.catalog()) {
            if (e.id == id)
                return engine::disk_backends_with_move_target(space_.space(), e)->backends;
        }
        throw std::runtime_error("no such disk");
    }

    // Reclaims kDeleted to the end, then checks that the task gave back its place in the active
    // count and its progress record. This holds for failed reclaims as well, since the tests with
    // an unreachable storage come through here too.
    void reclaim(std::string space, bool secure = false) {
        drive(reclaim_task(space_.app, std::move(space), kDeleted, backends_of(kDeleted), secure));
        EXPECT_EQ(space_.app->reclaims_active->load(), 0U);
        EXPECT_TRUE(space_.app->reclaim_progress->with([](auto& map) { return map.empty(); }));
    }

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const state::DiskEntry& e : space_.catalog()) out.push_back(e.name);
        return out;
    }

    // The order matters: log_ is built from folder_, and as destruction runs backwards the space
    // goes before the environment and the folder it may use.
    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    std::filesystem::path log_ = folder_.path() / "diag.log";
    testing::ReclaimSpace space_;
};

TEST_F(ReclaimTaskTest, RemovesTheEntryKeepingARenameMadeMeanwhileAndASecondTaskFindsNothing) {
    // Renames kOther, at index 1, during the first listing of the removal. The finishing step must
    // therefore change the catalog as it is by then: writing back a copy read at the start would
    // bring "Altro" back.
    auto renamed = [this]() -> Task<void> {
        (void)co_await state::update_disk_catalog(
            space_.space().records(),
            [](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list[1].name = "Rinominato";
                return {};
            });
    };
    const auto storage = std::make_shared<HookedBackend>("s3:a", renamed);
    space_.add_storage("a", storage);
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a")}, true),
                        entry(kOther, "Altro", {bucket("a")}, false)});
    put_fragments(*storage, kDeleted, 9);
    put_fragments(*storage, kOther, 2);

    reclaim("local");
    EXPECT_EQ(names(), std::vector<std::string>{"Rinominato"});
    // All nine fragments of the deleted disk are gone, and the two of its neighbour in the same
    // storage remain.
    EXPECT_EQ(object_count(*storage, kDeleted), 0U);
    EXPECT_EQ(object_count(*storage, kOther), 2U);

    // The entry is gone: another task for the disk changes and logs nothing.
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a")}, true),
                        entry(kOther, "Altro", {bucket("a")}, false)});
    // The lookup needs the entry in the catalog, so it was put back for this call and is dropped
    // again before the second task starts.
    const state::BackendList backends = backends_of(kDeleted);
    space_.set_catalog({entry(kOther, "Altro", {bucket("a")}, false)});
    // A write would add a version, so an equal count afterwards shows that the catalog was not
    // rewritten, not even with the same content.
    const std::uint64_t versions_before = space_.store->versions("catalog").size();
    // Driven directly, because reclaim() would look up the storages of an entry that is gone and
    // throw.
    drive(reclaim_task(space_.app, "local", kDeleted, backends, false));
    EXPECT_EQ(space_.store->versions("catalog").size(), versions_before);
    EXPECT_EQ(read_file(log_), "");
}

TEST_F(ReclaimTaskTest, AnUnreachableStorageLeavesTheEntryMarkedWithALine) {
    const auto unreachable = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("s3:giu"));
    unreachable->add_fault(BackendOperation::List,
                           storage::Fault::fail(storage::StorageError::offline()));
    const auto reachable = std::make_shared<storage::MemoryBackend>("s3:su");
    space_.add_storage("giu", unreachable);
    space_.add_storage("su", reachable);
    // The failing storage comes first, so the other is emptied only if the reclaim goes on after
    // the error.
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("giu"), bucket("su")}, true)});
    put_fragments(*reachable, kDeleted, 5);

    reclaim("local");

    EXPECT_EQ(object_count(*reachable, kDeleted), 0U);
    ASSERT_EQ(space_.catalog().size(), 1U);
    EXPECT_TRUE(space_.catalog()[0].reclaiming);
    const std::string expected_start =
        "[shell] reclaim id=" + state::disk_id_text(kDeleted) + " err=storage: ";
    // Searching backwards from position 0 can match just at the start, so this tests that the log
    // begins with the expected text.
    EXPECT_EQ(read_file(log_).rfind(expected_start, 0), 0U) << read_file(log_);
}

TEST_F(ReclaimTaskTest, SecureRemovalAsksEachStorageOnceAndFinishes) {
    const auto a = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:a"));
    const auto b = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:b"));
    space_.add_storage("a", a);
    space_.add_storage("b", b);
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a"), bucket("b")}, true)});
    put_fragments(*a, kDeleted, 3);

    reclaim("local", true);

    // b holds no fragments and is asked all the same, and neither storage is listed.
    for (const auto& backend : {a, b}) {
        EXPECT_EQ(backend->calls(BackendOperation::RemovePrefixSecure), 1U);
        EXPECT_EQ(backend->calls(BackendOperation::List), 0U);
    }
    EXPECT_TRUE(space_.catalog().empty());
}

TEST_F(ReclaimTaskTest, ACloudDiskAfterLeavingTheAccountStaysMarkedSilently) {
    // The entry names no storages, so its objects lie in the space's local one. That gets emptied,
    // but the task is told the space is "cloud", which has no account behind it here, so the entry
    // cannot be removed and no line is logged.
    space_.set_catalog({entry(kDeleted, "Cancellato", {}, true)});
    put_fragments(*space_.local, kDeleted, 2);

    reclaim("cloud");

    EXPECT_EQ(object_count(*space_.local, kDeleted), 0U);
    EXPECT_EQ(space_.catalog().size(), 1U);
    EXPECT_EQ(read_file(log_), "");
}

// A resumed reclaim changes nothing while a backup walks and goes on when the walk ends; while
// it runs, a backup's walk is refused.
TEST_F(ReclaimTaskTest, AResumedReclaimWaitsForTheBackupsWalk) {
    // Holds the gate as a running backup would, until the reset() below.
    std::optional<GateHold> walk = begin_backup_walk(*space_.app);
    ASSERT_TRUE(walk);
    bool walk_refused = false;
    const auto storage = std::make_shared<HookedBackend>("s3:a", [&]() -> Task<void> {
        // Runs inside the reclaim's first listing, when the reclaim has the gate, so a new walk
        // must be turned down.
        walk_refused = !begin_backup_walk(*space_.app);
        co_return;
    });
    space_.add_storage("a", storage);
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a")}, true)});
    put_fragments(*storage, kDeleted, 3);

    boost::asio::io_context io;
    // Spawned on a context of its own and not driven to the end, as the test has to look at the
    // storage while the reclaim is still waiting.
    boost::asio::co_spawn(io, resume_reclaims(space_.app), boost::asio::detached);
    io.poll();  // every task that can go on has, and the reclaim waits
    EXPECT_EQ(object_count(*storage, kDeleted), 3U);
    EXPECT_EQ(names(), std::vector<std::string>{"Cancellato"});

    walk.reset();
    // poll() may have left the context stopped, and without a restart run() would then return at
    // once.
    io.restart();
    io.run();
    EXPECT_TRUE(walk_refused);
    EXPECT_EQ(object_count(*storage, kDeleted), 0U);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(begin_backup_walk(*space_.app)) << "the reclaim gave the folder back";
}

TEST_F(ReclaimTaskTest, ResumeFindsMarkedDisksAndEmptiesAPendingMoveDestinationToo) {
    const auto source = std::make_shared<storage::MemoryBackend>("s3:sorgente");
    const auto target = std::make_shared<storage::MemoryBackend>("s3:destinazione");
    space_.add_storage("sorgente", source);
    space_.add_storage("destinazione", target);
    state::DiskEntry moving = entry(kDeleted, "Cancellato", {bucket("sorgente")}, true);
    // A disk caught in the middle of a move can have fragments at both ends. The entry's own
    // storages name just the source, so the destination has to come from here: the 4 and the 3
    // fragments go, and the 2 of the other disk stay.
    moving.spostamento = state::Spostamento{.destinazione = {bucket("destinazione")}, .ec = {1, 0}};
    space_.set_catalog({moving, entry(kOther, "Altro", {bucket("sorgente")}, false)});
    put_fragments(*source, kDeleted, 4);
    put_fragments(*target, kDeleted, 3);
    put_fragments(*source, kOther, 2);

    drive(resume_reclaims(space_.app));

    EXPECT_EQ(object_count(*source, kDeleted), 0U);
    EXPECT_EQ(object_count(*target, kDeleted), 0U);
    EXPECT_EQ(object_count(*source, kOther), 2U);
    EXPECT_EQ(names(), std::vector<std::string>{"Altro"});
    EXPECT_EQ(space_.app->reclaims_active->load(), 0U);
}

// A secure purge cut short (its reclaim never ran, or failed) and a plain one: each resumes as
// its purge asked, and the secure one's mark leaves the record with its entry.
TEST_F(ReclaimTaskTest, ResumedReclaimsRemoveAsSecurelyAsTheirPurgeAsked) {
    const auto secure_storage = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:sicuro"));
    const auto plain_storage = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:semplice"));
    space_.add_storage("sicuro", secure_storage);
    space_.add_storage("semplice", plain_storage);
    space_.set_catalog({entry(kDeleted, "Sicuro", {bucket("sicuro")}, true),
                        entry(kOther, "Semplice", {bucket("semplice")}, true)});
    // The two entries are marked alike, so this record is what tells the resumption that kDeleted
    // needs the secure removal.
    ASSERT_TRUE(
        testing::drive_value(state::save_secure_reclaim(space_.space().records(), kDeleted, true)));
    put_fragments(*secure_storage, kDeleted, 3);
    put_fragments(*plain_storage, kOther, 3);

    drive(resume_reclaims(space_.app));

    EXPECT_EQ(secure_storage->calls(BackendOperation::RemovePrefixSecure), 1U);
    EXPECT_EQ(secure_storage->calls(BackendOperation::List), 0U);
    EXPECT_EQ(plain_storage->calls(BackendOperation::RemovePrefixSecure), 0U);
    EXPECT_EQ(object_count(*plain_storage, kOther), 0U);
    EXPECT_TRUE(space_.catalog().empty());
    // The mark must go together with the entry, or it would stay in the record for a disk that no
    // longer exists.
    EXPECT_EQ(testing::drive_value(state::load_secure_reclaims(space_.space().records())),
              std::set<DiskId>{});
}

TEST_F(ReclaimTaskTest, UnreadableSecurePurgesLeaveTheSpaceForTheNextResume) {
    space_.add_storage("a", std::make_shared<storage::MemoryBackend>("s3:a"));
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a")}, true)});
    // The object exists but holds no bytes, so it cannot be read as a list of purges. With no way
    // to tell whether the purge was to be secure, the resumption must leave the disk marked and
    // not fall back to a plain removal.
    ASSERT_TRUE(testing::drive_value(space_.store->put(state::kSecureReclaimsObject, {})));

    drive(resume_reclaims(space_.app));

    ASSERT_EQ(space_.catalog().size(), 1U);
    EXPECT_TRUE(space_.catalog()[0].reclaiming);
}

TEST_F(ReclaimTaskTest, TheCatalogIsReadAndChangedWithTheSessionLockReleased) {
    space_.add_storage("a", std::make_shared<storage::MemoryBackend>("s3:a"));
    space_.set_catalog({entry(kDeleted, "Cancellato", {bucket("a")}, true)});
    std::uint32_t reads = 0;
    std::uint32_t under_session = 0;
    space_.on_catalog_read = [&] {
        ++reads;
        // A failed try_lock means that the session is held at the moment of the read.
        if (!space_.app->session.mutex.try_lock()) ++under_session;
    };

    drive(resume_reclaims(space_.app));

    // The resumption's listing, then the finishing step's change.
    EXPECT_GE(reads, 2U);
    // This would also hold if the hook had never run, which is why the number of reads is checked
    // first.
    EXPECT_EQ(under_session, 0U);
    EXPECT_TRUE(space_.catalog().empty());
}

// What a creation or an import cut short left goes at the resumption too; a noted disk that
// the catalog lists was finished and keeps everything.
TEST_F(ReclaimTaskTest, ResumeRemovesWhatUnfinishedDisksLeftAndKeepsListedOnes) {
    const auto storage = std::make_shared<storage::MemoryBackend>("s3:a");
    space_.add_storage("a", storage);
    space_.set_catalog({entry(kOther, "Finito", {bucket("a")}, false)});
    // Both disks get fragments, a key object and a note as unfinished. The one difference is that
    // the catalog lists kOther, and that alone must save it.
    for (const DiskId& id : {kDeleted, kOther}) {
        put_fragments(*storage, id, 2);
        // The content does not matter, as the test looks only at whether the key object is still
        // there.
        const std::uint8_t byte = 1;
        ASSERT_TRUE(
            testing::drive_value(space_.store->put(state::disk_key_object_key(id), {&byte, 1})));
        ASSERT_TRUE(testing::drive_value(state::note_unfinished_disk(
            space_.space().records(),
            {.id = id, .backends = {bucket("a")}, .mode = state::DiskMode::Cached, .token = {}})));
    }

    drive(resume_reclaims(space_.app));

    EXPECT_EQ(object_count(*storage, kDeleted), 0U);
    // No version of the key object may stay behind, not even an older one.
    EXPECT_TRUE(space_.store->versions(state::disk_key_object_key(kDeleted)).empty());
    EXPECT_EQ(object_count(*storage, kOther), 2U);
    EXPECT_FALSE(space_.store->versions(state::disk_key_object_key(kOther)).empty());
    // Both notes are gone, that of the finished disk too, so the next resumption has nothing to go
    // through again.
    EXPECT_EQ(testing::drive_value(state::load_unfinished_disks(space_.space().records())),
              std::vector<state::UnfinishedDisk>{});
}

}  // namespace
}  // namespace velmora::app::disk_reclaim_test
