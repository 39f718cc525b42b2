// The purge over the reclaim tests' in-memory space (velmora-app/tests/reclaim_fixture.hpp),
// whose record store and back ends record the calls and take injected faults.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <sstream>
#include <thread>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/restore_disk.hpp>
#include <velmora/commands/disks/trashed_disks.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/storage/testing/write_cut.hpp>

#include "reclaim_fixture.hpp"

namespace velmora::commands::purge_disk_test {
namespace {

using app::testing::bucket;
using app::testing::drive_value;
using app::testing::object_count;
using storage::BlobStoreOperation;
using storage::StorageError;
using Answer = std::expected<void, std::string>;

// Reads in binary so line ends stay as written. A file that cannot be opened gives empty text and
// no exception, so a log check then fails on its search.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the purge has done so far, as seen at a read of the catalog.
struct Seen {
    // True while the app's mount table holds a handle, whichever disk it belongs to.
    bool in_table = false;
    // True once nobody owns the mount handle, which is later than its leaving the table if someone
    // still holds a reference.
    bool released = false;
    bool records = false;
    bool folders = false;
    bool objects = false;
    bool operation = false;
    // The catalog entry exists and carries a `reclaiming` value. A missing entry also reads as
    // false.
    bool marked = false;
    // Lets a test compare the whole sequence of observations at once, so an extra or missing
    // catalog read fails as well as a wrong field.
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints field names in place of raw bytes
// when two sequences differ.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{in_table=" << seen.in_table << " released=" << seen.released
         << " records=" << seen.records << " folders=" << seen.folders
         << " objects=" << seen.objects << " operation=" << seen.operation
         << " marked=" << seen.marked << "}";
}

// Gives each test a fresh folder, space and thread pool. Disks come from make_disk when their
// folders and objects matter, or from add_entry when a catalog entry with one record is enough;
// purge() then runs the command to its answer.
class PurgeDiskTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so `folder` exists by now. log_text() reads the same path
    // back.
    PurgeDiskTest() { env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string()); }
    ~PurgeDiskTest() override {
        // The hook captures locals of the test body, which are gone by now, so it is dropped
        // before releasing the mounts can lead to another catalog read.
        reclaim.on_catalog_read = {};
        // Releases handles left by a test while the space and its folder still exist; the members
        // are destroyed only after this body.
        reclaim.app->mounts.with([](auto& mounts) { mounts.clear(); });
    }

    // A live disk of the default back end with its records, its local folders and three
    // objects stored under its prefix.
    DiskId make_disk(const std::string& name) {
        const auto created = drive_value(engine::open_disk(reclaim.space(), name));
        if (!created) throw std::runtime_error(created.error().message());
        const auto opened = drive_value(engine::open_existing_disk(reclaim.space(), name));
        if (!opened) throw std::runtime_error(opened.error().message());
        // Stored directly on the back end under the disk's prefix, so tests can expect exactly 3
        // objects before a purge and 0 after it.
        app::testing::put_fragments(*reclaim.local, created->disk_id, 3);
        return created->disk_id;
    }
    // A disk in the catalog only, on the S3 storage of `storage`, with one record.
    DiskId add_entry(const std::string& name, std::uint8_t id_byte, const std::string& storage) {
        state::DiskEntry entry;
        // Only the first byte of the id is set, so disks made in one test need different values of
        // `id_byte`.
        entry.id = DiskId{{id_byte}};
        entry.name = name;
        entry.backends = {bucket(storage)};
        entry.ec = {1, 0};
        // The catalog is read, extended and written back whole, so entries added earlier are kept.
        auto entries = reclaim.catalog();
        entries.push_back(entry);
        reclaim.set_catalog(entries);
        // One arbitrary byte under the disk's key is enough, because has_records() asks only
        // whether that key has a version, never what it contains.
        const std::uint8_t byte = 7;
        if (!drive_value(reclaim.store->put(state::disk_key_object_key(entry.id), {&byte, 1}))) {
            throw std::runtime_error("put failed");
        }
        return entry.id;
    }

    // Drives the command on the local space until it answers. Callers look at the reclaim's
    // results straight afterwards, without waiting, unlike the test that goes through a running
    // app.
    Answer purge(const std::string& name, bool secure = false) {
        const Answer answer =
            drive_value(purge_disk(reclaim.app, blocking.get_executor(),
                                   {.name = name, .space = "local", .secure = secure}));
        // Checked after failures as well as successes: whatever the outcome, the purge must not
        // leave its operation listed.
        EXPECT_EQ(app::list_operations(*reclaim.app), nlohmann::ordered_json::array());
        return answer;
    }

    // Uses the disk's key as the sign for its records, reading the fixture's store directly and
    // not through the space.
    bool has_records(const DiskId& id) const {
        return !reclaim.store->versions(state::disk_key_object_key(id)).empty();
    }
    // Needs both folders, so true proves that nothing was removed and false means that at least
    // one of them is gone.
    bool has_folders(const DiskId& id) const {
        const std::string text = state::disk_id_text(id);
        return std::filesystem::exists(folder.path() / "cache" / text) &&
               std::filesystem::exists(folder.path() / "pending" / text);
    }
    // The pointer leads into `entries`. Keep the vector in a variable to read the entry; with a
    // temporary catalog the result may only be compared with null.
    const state::DiskEntry* entry_named(const std::vector<state::DiskEntry>& entries,
                                        const std::string& name) const {
        const auto found = std::ranges::find(entries, name, &state::DiskEntry::name);
        return found == entries.end() ? nullptr : &*found;
    }
    std::string log_text() const { return read_file(folder.path() / "diag.log"); }

    // Declared first because `reclaim` is built from its path; destruction runs in reverse, so the
    // folder outlives everything that uses it.
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    app::testing::ReclaimSpace reclaim{folder.path()};
    // Declared last, so it is destroyed first and its thread is joined before the space goes away.
    boost::asio::thread_pool blocking{1};
};

// Records the state at every catalog read during one purge, which turns the required order of
// steps into a sequence that can be compared.
TEST_F(PurgeDiskTest, EverythingIsCheckedBeforeTheRecordsGoThenTheReclaimTakesTheRest) {
    const DiskId id = make_disk("P");
    auto disk = drive_value(engine::open_existing_disk(reclaim.space(), "P"));
    ASSERT_TRUE(disk);
    // Watches the handle without owning it. A shared pointer kept here would hold the handle alive
    // and `released` could never become true.
    std::weak_ptr<mount::MountHandle> watched;
    {
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        watched = handle;
        // The handle is moved into the table, so the test keeps no reference of its own once the
        // block ends.
        reclaim.app->mounts.with(
            [&](auto& mounts) { mounts[app::disk_key("local", "P")] = std::move(handle); });
    }
    ASSERT_TRUE(has_folders(id));

    std::vector<Seen> seen;
    bool inside = false;
    // Called on reads of the catalog, the points at which the purge's progress can be seen from
    // outside.
    reclaim.on_catalog_read = [&] {
        // The hook reads the catalog itself, which would call it again without end; the flag lets
        // that inner read pass unrecorded.
        if (inside) return;
        inside = true;
        const auto entries = reclaim.catalog();
        const state::DiskEntry* entry = entry_named(entries, "P");
        seen.push_back({
            .in_table =
                reclaim.app->mounts.with([](const auto& mounts) { return !mounts.empty(); }),
            .released = watched.expired(),
            .records = has_records(id),
            .folders = has_folders(id),
            .objects = object_count(*reclaim.local, id) > 0,
            .operation = !app::list_operations(*reclaim.app).empty(),
            .marked = entry != nullptr && entry->reclaiming.has_value(),
        });
        inside = false;
    };

    EXPECT_EQ(purge("P"), Answer{});
    EXPECT_EQ(seen, (std::vector<Seen>{
                        // the entry chosen: nothing touched yet
                        {true, false, true, true, true, true, false},
                        // the mark: the worker stopped and released, nothing removed yet
                        {false, true, true, true, true, true, false},
                        // the reclaim's removal: folders and objects gone, lock and operation free
                        {false, true, false, false, false, false, true},
                    }));
    EXPECT_EQ(entry_named(reclaim.catalog(), "P"), nullptr);
    EXPECT_EQ(object_count(*reclaim.local, id), 0u);
    // The count of running reclaims has to return to zero, not just the disk disappear.
    EXPECT_EQ(reclaim.app->reclaims_active->load(), 0u);
    const std::string log = log_text();
    // The drained worker and the removed local folders each leave a line in the diagnostic log.
    // The match includes the line end, so the name or id must be the last thing on it.
    EXPECT_NE(log.find("[timing] purge.drenaggio_abbandonato name=P\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("[timing] purge.code_locali_rimosse disco=" + state::disk_id_text(id) + "\n"),
        std::string::npos)
        << log;
}

TEST_F(PurgeDiskTest, AnUnreadableCatalogStopsThePurgeBeforeTheWorkerOrAnyRecord) {
    const DiskId id = make_disk("P");
    auto disk = drive_value(engine::open_existing_disk(reclaim.space(), "P"));
    ASSERT_TRUE(disk);
    // Here the test keeps a shared reference, so it can read the handle's `purged` flag after the
    // failed purge.
    auto handle = std::shared_ptr<mount::MountHandle>(
        mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{}));
    reclaim.app->mounts.with([&](auto& mounts) { mounts[app::disk_key("local", "P")] = handle; });

    // The catalog is read through Get, so this fault hits the purge at its first step.
    reclaim.store->fail(BlobStoreOperation::Get, StorageError::backend("rotto"));
    EXPECT_EQ(purge("P"), std::unexpected("storage: backend: rotto"));
    reclaim.store->heal(BlobStoreOperation::Get);
    // The worker was never told of a purge, and the checks below find its table entry, folders,
    // records and objects all in place.
    EXPECT_FALSE(handle->purged.load());
    EXPECT_TRUE(reclaim.app->mounts.with([](const auto& mounts) { return !mounts.empty(); }));
    EXPECT_TRUE(has_folders(id));
    EXPECT_TRUE(has_records(id));
    EXPECT_EQ(object_count(*reclaim.local, id), 3u);
    handle.reset();
}

TEST_F(PurgeDiskTest, BackEndsThatCannotBeOpenedChangeNothing) {
    // No storage called "nessuno" was added, so the factory answers with its unknown bucket error
    // when the purge opens the disk's back ends.
    const DiskId id = add_entry("Q", 9, "nessuno");
    const auto before = reclaim.catalog();
    EXPECT_EQ(purge("Q"), std::unexpected("storage: backend: bucket sconosciuto"));

    // The same space without a back-end factory.
    reclaim.app->session.session.local_space = engine::new_space(
        reclaim.space().master_key(), reclaim.space().record_store(), reclaim.local);
    EXPECT_EQ(purge("Q"), std::unexpected("factory dei backend non configurata (disco BYO)"));
    // Compared after both failures: neither may have marked the entry.
    EXPECT_EQ(reclaim.catalog(), before);
    EXPECT_TRUE(has_records(id));
}

// The mark came first: the disk is gone for the user, and the next start finishes the purge.
TEST_F(PurgeDiskTest, ARecordRemovalThatFailsLeavesTheDiskMarkedForTheNextStart) {
    const DiskId id = make_disk("P");
    // Only the prefix removal fails. The mark is written with Put, so it gets through before the
    // purge stops.
    reclaim.store->fail(BlobStoreOperation::RemovePrefix, StorageError::backend("negato"));
    EXPECT_EQ(purge("P"), std::unexpected("storage: backend: negato"));
    reclaim.store->heal(BlobStoreOperation::RemovePrefix);
    const auto entries = reclaim.catalog();
    const state::DiskEntry* marked = entry_named(entries, "P");
    ASSERT_NE(marked, nullptr);
    // The mark is what the next start looks for; without it the failed purge would leave a normal
    // disk.
    EXPECT_TRUE(marked->reclaiming);
    EXPECT_TRUE(has_records(id));

    // Plays the next start. The records were still there, so the resumption has to remove them
    // too, along with the folders and objects.
    app::testing::drive(app::resume_reclaims(reclaim.app));
    EXPECT_EQ(entry_named(reclaim.catalog(), "P"), nullptr);
    EXPECT_FALSE(has_records(id));
    EXPECT_FALSE(has_folders(id));
    EXPECT_EQ(object_count(*reclaim.local, id), 0u);
}

// The opposite case to the failed record removal: without a written mark nothing has been decided,
// so the disk stays whole and can be purged again by name.
TEST_F(PurgeDiskTest, AMarkThatCannotBeWrittenIsFinishedByASecondPurge) {
    const DiskId id = make_disk("P");
    const auto before = reclaim.catalog();
    // The mark is the purge's first Put, so the fault stops it before any record is removed.
    reclaim.store->fail(BlobStoreOperation::Put, StorageError::backend("pieno"));
    EXPECT_EQ(purge("P"), std::unexpected("storage: backend: pieno"));
    reclaim.store->heal(BlobStoreOperation::Put);
    EXPECT_TRUE(has_records(id));
    EXPECT_EQ(reclaim.catalog(), before);

    EXPECT_EQ(purge("P"), Answer{});
    EXPECT_EQ(entry_named(reclaim.catalog(), "P"), nullptr);
    EXPECT_FALSE(has_folders(id));
    EXPECT_EQ(object_count(*reclaim.local, id), 0u);
}

// A back end whose first listing runs a task first: a purge arriving while the reclaim works.
class ListHookBackend final : public storage::ForwardingBackend {
  public:
    // The id names the in-memory back end that does the real work; the hook waits for the first
    // listing.
    ListHookBackend(std::string id, std::function<Task<void>()> hook)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>(std::move(id))),
          hook_(std::move(hook)) {}

    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override {
        // Copied before the first suspension, since the caller's characters might not outlive the
        // wait for the hook.
        const std::string wanted(prefix);
        // The hook is taken out before it is awaited, so a listing made during it or later goes
        // straight through. The local keeps the callable, and the captures its coroutine uses,
        // alive until it finishes.
        if (auto hook = std::exchange(hook_, {})) co_await hook();
        co_return co_await ForwardingBackend::list(wanted);
    }

  private:
    std::function<Task<void>()> hook_;
};

TEST_F(PurgeDiskTest, ADiskBeingReclaimedCannotBePurgedAgain) {
    // Stays empty if the hook never ran, and an empty optional does not equal the expected error,
    // so the test cannot pass without the second purge.
    std::optional<Answer> again;
    // Runs inside the first purge's reclaim, when G is marked but still in the catalog.
    const auto purge_again = [&]() -> Task<void> {
        DiskPurge second{.name = "G", .space = "local"};  // named: see purge_disk_row
        again = co_await purge_disk(reclaim.app, blocking.get_executor(), std::move(second));
    };
    reclaim.add_storage("g", std::make_shared<ListHookBackend>("s3:g", purge_again));
    add_entry("G", 8, "g");
    EXPECT_EQ(purge("G"), Answer{});
    // A marked disk is treated as not found, while the outer purge still succeeds and removes the
    // entry.
    EXPECT_EQ(again, std::unexpected("disco non trovato"));
    EXPECT_EQ(entry_named(reclaim.catalog(), "G"), nullptr);
}

// Sends the command as JSON through a running app, so the reading of the arguments is tested
// together with the choice of removal.
TEST_F(PurgeDiskTest, TheSecureFlagChoosesTheRemovalsAndOnlyABooleanOrNullIsRead) {
    const auto counted = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:x"));
    reclaim.add_storage("x", counted);
    desktop::Builder builder;
    builder.manage(reclaim.app).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    int call = 0;
    // Numbers the calls from 1, which is why the expected answers below carry ids 1 to 4 in the
    // order of the cases.
    const auto answer = [&](const std::string& args) {
        page.send_text(R"({"id":)" + std::to_string(++call) + R"(,"cmd":"purge_disk","args":)" +
                       args + "}");
        for (auto text = page.next_text(); text; text = page.next_text()) {
            // Window messages arrive on the same connection and are skipped; the first other text
            // is taken as the answer.
            if (text->find("__window") == std::string::npos) return *text;
        }
        return std::string("(nessuna risposta)");
    };
    // The answer can arrive before the reclaim ends, so this polls every 10 ms and gives up with
    // false after 20 seconds. It wants the entry gone and no reclaim still running.
    const auto reclaimed = [&](const std::string& name) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            if (!entry_named(reclaim.catalog(), name) && reclaim.app->reclaims_active->load() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    struct Case {
        std::string name;
        std::string secure;  // the value sent, or empty for none
        std::string answer;
        std::uint64_t secure_removals;  // of the records and of the objects, each
    };
    const Case cases[] = {
        {"K", "true", R"({"id":1,"ok":true,"value":null})", 1},
        {"L", "null", R"({"id":2,"ok":true,"value":null})", 0},
        {"M", "", R"({"id":3,"ok":true,"value":null})", 0},
        {"N", "1",
         R"({"id":4,"ok":false,"error":"invalid args `secure` for command `purge_disk`: )"
         R"(invalid type: integer, expected a boolean"})",
         0},
    };
    // Incremented before use, so the four disks get the distinct id bytes 21 to 24.
    std::uint8_t id_byte = 20;
    for (const Case& c : cases) {
        add_entry(c.name, ++id_byte, "x");
        // The counters run on across the cases, so each case compares differences from the values
        // taken here.
        const std::uint64_t plain = reclaim.store->calls(BlobStoreOperation::RemovePrefix);
        const std::uint64_t secure = reclaim.store->calls(BlobStoreOperation::RemovePrefixSecure);
        const std::uint64_t objects_secure =
            counted->calls(storage::BackendOperation::RemovePrefixSecure);
        // For K this adds "secure":true to the arguments; for M the key is left out altogether,
        // which differs from sending null as L does.
        const std::string secure_key = c.secure.empty() ? "" : R"(,"secure":)" + c.secure;
        EXPECT_EQ(answer(R"({"name":")" + c.name + R"(","space":"local")" + secure_key + "}"),
                  c.answer)
            << c.name;
        const bool purged = c.answer.find(R"("ok":true)") != std::string::npos;
        // The object removals belong to the reclaim, so the counts below are stable only after it
        // ends. N is refused and starts none.
        if (purged) {
            EXPECT_TRUE(reclaimed(c.name)) << c.name;
        }
        EXPECT_EQ(reclaim.store->calls(BlobStoreOperation::RemovePrefixSecure) - secure,
                  c.secure_removals)
            << c.name;
        // The records go by exactly one kind of removal: K gives 1 - 1 = 0 plain ones, L and M
        // give 1 - 0 = 1, and the refused N gives 0.
        EXPECT_EQ(reclaim.store->calls(BlobStoreOperation::RemovePrefix) - plain,
                  purged ? 1 - c.secure_removals : 0)
            << c.name;
        EXPECT_EQ(counted->calls(storage::BackendOperation::RemovePrefixSecure) - objects_secure,
                  c.secure_removals)
            << c.name << ": the reclaim is told";
    }
    // The bad argument was refused before the purge could touch the disk.
    EXPECT_NE(entry_named(reclaim.catalog(), "N"), nullptr);
}

// The reclaim of a secure purge fails on its storage; the next sign-in's resumption removes the
// disk's objects securely again.
TEST_F(PurgeDiskTest, ASecurePurgeCutShortIsResumedSecurely) {
    const auto counted = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("s3:s"));
    // The faults sit above the counter, so an attempt that fails here never reaches `counted`.
    const auto faulty = std::make_shared<storage::FaultyBackend>(counted);
    // Fails one secure removal only; the next one passes.
    faulty->add_fault(storage::BackendOperation::RemovePrefixSecure,
                      storage::Fault::fail(StorageError::offline()).times(1));
    reclaim.add_storage("s", faulty);
    add_entry("S", 40, "s");
    // The purge still answers with success, because its answer does not depend on the reclaim that
    // follows.
    EXPECT_EQ(purge("S", true), Answer{});
    ASSERT_NE(entry_named(reclaim.catalog(), "S"), nullptr) << "the first reclaim failed";

    app::testing::drive(app::resume_reclaims(reclaim.app));

    EXPECT_EQ(entry_named(reclaim.catalog(), "S"), nullptr);
    // Two attempts were made and the first was stopped by the fault, so one counted call is the
    // resumption's, still secure though resume_reclaims is given no flag.
    EXPECT_EQ(counted->calls(storage::BackendOperation::RemovePrefixSecure), 1u);
    EXPECT_EQ(counted->calls(storage::BackendOperation::List), 0u);
}

// The space of `reclaim` seen through one kill point: its record store and default back end.
std::shared_ptr<engine::Space> cut_space(const app::testing::ReclaimSpace& reclaim,
                                         const std::filesystem::path& folder,
                                         const std::shared_ptr<storage::testing::WriteCut>& cut) {
    // Store and back end share one cut, so record and object writes are counted in a single
    // sequence and a kill can fall between the two kinds.
    auto space = engine::new_space(
        reclaim.space().master_key(),
        std::make_shared<storage::testing::CutStore>(reclaim.space().record_store(), cut),
        std::make_shared<storage::testing::CutBackend>(reclaim.local, cut));
    engine::set_space_backend_factory(*space, reclaim.space().backend_factory());
    // The same cache and pending folders as the fixture's space, so the purge finds the disk's
    // local files there.
    engine::set_space_chunk_cache(*space, folder / "cache", engine::kChunkCacheBudget);
    engine::set_space_pending_dir(*space, folder / "pending");
    return space;
}

// A purge killed before each of its writes in turn, then the next start: the disk is either
// whole, restorable and purged by a retry, or on its way out and never listed or restored
// again; after the start's resumption nothing of it is left.
TEST(PurgeDiskCut, APurgeCutAtAnyWriteIsFinishedByTheNextStart) {
    for (const bool trashed : {false, true}) {
        // Goes false on the first round whose cut lies beyond the purge's last write. If a purge
        // made 5 writes, cuts 0 to 4 would be reached, round 5 would run uncut, and the loop would
        // end without the number being written here.
        bool reached = true;
        for (std::uint64_t cut_at = 0; reached; ++cut_at) {
            SCOPED_TRACE(std::string(trashed ? "trashed" : "live") + " disk, cut at write " +
                         std::to_string(cut_at));
            // Each round builds everything anew, so damage from one cut cannot reach the next.
            storage::testing::TempFolder folder;
            app::testing::ReclaimSpace reclaim{folder.path()};
            boost::asio::thread_pool blocking{1};
            const auto created = drive_value(engine::open_disk(reclaim.space(), "P"));
            ASSERT_TRUE(created);
            const DiskId id = created->disk_id;
            ASSERT_TRUE(drive_value(engine::open_existing_disk(reclaim.space(), "P")));
            app::testing::put_fragments(*reclaim.local, id, 3);
            if (trashed) {
                auto entries = reclaim.catalog();
                // P is the only disk, so it is entry 0; a deletion time puts it in the bin before
                // the purge.
                entries[0].deleted_at = 5;
                reclaim.set_catalog(entries);
            }
            const auto has_records = [&] {
                return !reclaim.store->versions(state::disk_key_object_key(id)).empty();
            };
            const auto has_folder = [&](const char* root) {
                return std::filesystem::exists(folder.path() / root / state::disk_id_text(id));
            };
            // Whole means that the key and all three objects remain; one lost object already
            // counts as half purged.
            const auto intact = [&] {
                return has_records() && object_count(*reclaim.local, id) == 3;
            };
            const auto cut = std::make_shared<storage::testing::WriteCut>();
            // Swapped in after the disk is set up, so only writes made from the purge onwards are
            // counted.
            reclaim.app->session.session.local_space = cut_space(reclaim, folder.path(), cut);
            cut->cut_from(cut_at);

            const Answer answer = drive_value(
                purge_disk(reclaim.app, blocking.get_executor(), {.name = "P", .space = "local"}));
            // Read at once, because the restore below may write too and would otherwise count as
            // reaching the cut.
            reached = cut->reached();
            // Listed before the restore, which would take the disk out of the bin. The cut is
            // still in force for both.
            const auto bin = drive_value(trashed_disks(*reclaim.app, "local"));
            ASSERT_TRUE(bin);
            const bool in_bin =
                std::ranges::find(*bin, std::string("P"), &TrashedDiskInfo::name) != bin->end();
            const bool restored = drive_value(restore_disk(*reclaim.app, "P", "local")).has_value();
            if (answer) {
                EXPECT_FALSE(in_bin || restored);
            }
            if (in_bin || restored) {
                EXPECT_TRUE(intact()) << "a disk half purged is offered back";
            }

            // Writes work again, then the resumption plays the next start.
            cut->heal();
            app::testing::drive(app::resume_reclaims(reclaim.app));
            const auto entries = reclaim.catalog();
            const auto left = std::ranges::find(entries, std::string("P"), &state::DiskEntry::name);
            // The disk may survive only if the purge gave an error before its mark was stored; it
            // must then be unmarked and whole, and a second purge must finish the job.
            if (left != entries.end()) {
                EXPECT_FALSE(answer) << "an answered purge came back";
                EXPECT_FALSE(left->reclaiming) << "the start left a purge unfinished";
                EXPECT_TRUE(intact());
                EXPECT_EQ(drive_value(purge_disk(reclaim.app, blocking.get_executor(),
                                                 {.name = "P", .space = "local"})),
                          Answer{});
            }
            // Holds for every cut position, whether the first purge, the resumption or the retry
            // did the removing.
            EXPECT_TRUE(reclaim.catalog().empty());
            EXPECT_FALSE(has_records());
            EXPECT_EQ(object_count(*reclaim.local, id), 0u);
            // The folders are tested one by one, so a single leftover fails the round.
            EXPECT_FALSE(has_folder("cache") || has_folder("pending"));
        }
    }
}

}  // namespace
}  // namespace velmora::commands::purge_disk_test
