/*
 * Runs verify_disk on disks damaged on purpose and checks the report, the back-end calls, the log
 * line and the state stored afterwards. A typical test builds a disk with files, drops placements
 * or removes objects, stores the state, verifies, and reopens the disk from its space to see what
 * was saved. The command is given only a name and opens the disk by itself, so changes to the
 * test's copy count only once stored. Calls on the fixture's space pass through wrappers that
 * hold, count and fail them, while the helpers write straight to the storage below. Tests on disks
 * spread over several fragments bring a space of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <velmora/app/open_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::verify_disk_test {
namespace {

using storage::BackendOperation;
using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// The same seed gives the same bytes, which tests use both to make files with equal content and to
// rebuild an expected one. The default of 3000 bytes fits in one chunk, as the helpers that read
// only the first chunk require.
Bytes noise(std::uint32_t seed, std::size_t size = 3000) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Every file under the folder whose path holds `part`, with a digest of its bytes.
std::map<std::string, std::size_t> folder_contents(const std::filesystem::path& folder,
                                                   std::string_view part = "") {
    std::map<std::string, std::size_t> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // `part` is sought in the full path, the folder's own included, so it has to be text that
        // the folder's path does not hold. The empty default matches any path.
        if (!entry.is_regular_file() || !entry.path().string().contains(part)) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        // The digest is good for comparing two listings made in the same run, not for keeping.
        contents[entry.path().lexically_relative(folder).string()] =
            std::hash<std::string>{}(bytes);
    }
    return contents;
}

// The report as the page reads it, or the error.
std::string report_text(const std::expected<DiskCheckReport, std::string>& answer) {
    // Comparing texts also covers the order of the keys and shows both sides on a mismatch. A
    // failed check gets a prefix no report has, so it cannot pass for one.
    return answer ? record_text(nlohmann::ordered_json(*answer)) : "errore: " + answer.error();
}

// Lists wait, once armed, until the test lets them go.
class ListHold final : public storage::ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;

    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override {
        // The exchange disarms the hold as it fires, so a single list waits and later ones pass.
        // The wait blocks the thread, so the list must run on another thread than the one that
        // releases it.
        if (armed.exchange(false)) {
            reached.set_value();
            released.wait();
        }
        co_return co_await ForwardingBackend::list(prefix);
    }

    std::atomic<bool> armed{false};
    // Can be fulfilled only once, so a hold may be armed once in its life.
    std::promise<void> reached;
    // The test must fill this in before arming; waiting on an empty shared future is undefined.
    std::shared_future<void> released;
};

class VerifyDiskTest : public ::testing::Test {
  protected:
    VerifyDiskTest() {
        // Sends the diagnostic log into the test's own folder, where log_lines reads it back.
        env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
        // The flag is shared by the whole process, so a value left by another test would change
        // the answers here. The destructor resets it for the same reason.
        storage::set_session_expired(false);
        state->session.session.local_space = space;
    }
    ~VerifyDiskTest() override { storage::set_session_expired(false); }

    [[nodiscard]] std::filesystem::path space_folder() const { return folder.path() / "spazio"; }

    // A disk of the local space holding the files, each written whole and placed, its state
    // stored.
    state::OpenDisk disk_with(const std::string& name,
                              const std::vector<std::pair<std::string, Bytes>>& files,
                              const engine::Space* in = nullptr) {
        // Without `in` the disk goes into the fixture's space; tests on spread disks pass their
        // own and must also put it in the session.
        auto disk = run_task(engine::open_disk(in ? *in : *space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        for (const auto& [path, content] : files) {
            const auto written = run_task(engine::stage_file_content(*disk, path, content, true));
            EXPECT_TRUE(written) << written.error().message();
        }
        store(*disk);
        return std::move(*disk);
    }

    static void store(state::OpenDisk& disk) {
        // The tests change the placement by hand, so the full state is asked for explicitly before
        // saving.
        disk.full_state_due = true;
        const auto saved = run_task(engine::save_disk_state(disk));
        EXPECT_TRUE(saved) << saved.error().message();
    }

    // The chunk of the file's content (one chunk), its placement entry dropped from the disk.
    static storage::PlacementEntry drop_placement(state::OpenDisk& disk, const std::string& path) {
        // Taking the entry removes it from the open disk only: the object stays in storage and
        // becomes an orphan once the state is stored.
        const storage::ChunkRef chunk = (*disk.fat.resolve_path_node(path))->chunks.at(0);
        auto entry = disk.placement.take(chunk.id);
        EXPECT_TRUE(entry) << path;
        // After a reported failure an empty entry is returned, on which the callers' `.at` throws
        // instead of reading out of range.
        return entry.value_or(storage::PlacementEntry{});
    }

    static std::uint32_t chunk_size(const state::OpenDisk& disk, const std::string& path) {
        // The size of the sealed chunk, not of the file's content, so that decoys can be made as
        // large as the stored object they compete with.
        return (*disk.fat.resolve_path_node(path))->chunks.at(0).ct_len;
    }

    // "disks/{id}/obj/" and 32 hexadecimal digits made of `name`.
    static std::string orphan_key(const state::OpenDisk& disk, const std::string& name) {
        // For "d" the key ends in 31 zeros and a d. `name` may have at most 32 digits, since the
        // subtraction is unsigned and would wrap. Short names sort near the start and names
        // beginning with many f near the end, which the test on scan order uses.
        return "disks/" + state::disk_id_text(disk.disk_id) + "/obj/" +
               std::string(32 - name.size(), '0') + name;
    }

    void put_object(const std::string& key, const Bytes& bytes) const {
        // Written to the folder's back end directly, so it is neither counted nor stopped by a
        // fault.
        ASSERT_TRUE(run_task(local->put(key, bytes)));
    }

    // A chunk stored and placed that no file refers to.
    static void place_unreferenced_chunk(state::OpenDisk& disk, const Bytes& content) {
        // The chunk is sealed with the disk's own key and stored like an ordinary one; only a file
        // that refers to it is lacking. The caller still has to store the disk for the command to
        // see it.
        const storage::SealedChunk sealed = storage::seal_chunk(disk.root_key->view(), content);
        const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
        auto placed = run_task(storage::put_chunk_fragments(
            target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
        ASSERT_TRUE(placed);
        state::record_upload_placements(disk, {{sealed.id, std::move(*placed)}});
    }

    std::expected<DiskCheckReport, std::string> verify(const std::string& name,
                                                       const std::string& space_text = "local") {
        return run_task(verify_disk(*state, space_text, name));
    }

    [[nodiscard]] std::vector<std::string> log_lines() const {
        // When no log was written the stream does not open, the loop does not run and the list is
        // empty, which is what the refusal tests expect.
        std::ifstream log(folder.path() / "diag.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            if (line.starts_with("[timing] verifica:")) lines.push_back(line);
        }
        return lines;
    }

    [[nodiscard]] std::uint64_t calls(BackendOperation operation) const {
        return counting->calls(operation);
    }

    [[nodiscard]] std::size_t snapshots_of(const std::string& name) const {
        // Counts the snapshots in the stored disk, and only in the fixture's space, not in one a
        // test has made for itself.
        return run_task(engine::open_existing_disk(*space, name))->snapshots.size();
    }

    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    // Members are built in declaration order, and the ones from here to `space` each use something
    // declared above, so they cannot be reordered freely.
    storage::LocalSpaceStores stores = *storage::open_local_backend(space_folder());
    std::shared_ptr<storage::StorageBackend> local = stores.backend;
    std::shared_ptr<storage::FaultyBackend> faulty =
        std::make_shared<storage::FaultyBackend>(stores.backend);
    std::shared_ptr<storage::CountingBackend> counting =
        std::make_shared<storage::CountingBackend>(faulty);
    // The outermost wrapper: a list held here has not yet reached the counter, the faults or the
    // folder.
    std::shared_ptr<ListHold> hold = std::make_shared<ListHold>(counting);
    // The record store goes in unwrapped, so the counters and faults concern the back end that
    // holds the objects and not the records.
    std::shared_ptr<const engine::Space> space = app::open_space(
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), stores.store, hold);
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(VerifyDiskTest, ACompleteDiskReadsNoOrphanAndIsPublishedOnlyWhenSomethingIsFreed) {
    state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    // Objects and counts are taken after the disk is built, because building it makes calls of its
    // own.
    const auto objects = folder_contents(space_folder(), "/obj/");
    const auto gets = calls(BackendOperation::Get);
    const auto lists = calls(BackendOperation::List);

    // With no chunk missing, no object is read, and the report equals a default one.
    EXPECT_EQ(report_text(verify("Uno")), report_text(DiskCheckReport{}));
    EXPECT_EQ(calls(BackendOperation::Get), gets);
    EXPECT_EQ(calls(BackendOperation::List), lists + 1) << "only the last scan runs";
    EXPECT_EQ(folder_contents(space_folder(), "/obj/"), objects);
    EXPECT_EQ(snapshots_of("Uno"), 0u) << "nothing is published";

    const Bytes unreferenced = noise(2);
    // The second half gives the same disk something to free: a placed chunk that no file uses.
    place_unreferenced_chunk(disk, unreferenced);
    store(disk);
    const auto freed = verify("Uno");
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_EQ(freed->chunk_liberati, 1u);
    EXPECT_EQ(freed->spazio_liberato,
              storage::seal_chunk(disk.root_key->view(), unreferenced).ciphertext.size());
    EXPECT_EQ(freed->orfani_residui, std::vector<std::string>{});
    const auto reopened = run_task(engine::open_existing_disk(*space, "Uno"));
    ASSERT_EQ(reopened->snapshots.size(), 1u);
    EXPECT_EQ(reopened->snapshots.back().label, "sync");
    // Two chunks were placed before the check; only the one of /a is left.
    EXPECT_EQ(reopened->placement.size(), 1u);
}

TEST_F(VerifyDiskTest, ALostChunkComesBackFromItsOrphanAndTheFilesStillMissingAreListed) {
    const Bytes recovered = noise(1);
    // /x and /x2 have the same bytes and so share one chunk: losing it makes both incomplete. /x2
    // is written first, yet the report lists x before x2, so the names come sorted and without
    // their slash. /b stays whole as a control.
    state::OpenDisk disk = disk_with(
        "Uno", {{"/a", recovered}, {"/x2", noise(2)}, {"/x", noise(2)}, {"/b", noise(3)}});
    (void)drop_placement(disk, "/a");
    const storage::PlacementEntry gone = drop_placement(disk, "/x");
    // For /a only the placement was dropped, so its object is still there to be found. Here the
    // object goes too, and this chunk cannot come back.
    ASSERT_TRUE(run_task(local->remove(gone.fragments.at(0).object_key)));
    const std::string decoy = orphan_key(disk, "d");
    // As large as the lost chunk, so its size does not rule it out. Its content does not match, so
    // it has to stay in the list of orphans.
    put_object(decoy, noise(9, chunk_size(disk, "/x")));
    store(disk);
    const std::size_t snapshots = snapshots_of("Uno");

    EXPECT_EQ(report_text(verify("Uno")),
              report_text(DiskCheckReport{.recuperati = 1,
                                          .file_incompleti = {"x", "x2"},
                                          .orfani_residui = {decoy},
                                          .chunk_liberati = 0,
                                          .spazio_liberato = 0}));
    EXPECT_EQ(snapshots_of("Uno"), snapshots) << "a disk still missing a chunk is not published";
    const auto reopened = run_task(engine::open_existing_disk(*space, "Uno"));
    // Reading /a from the reopened disk proves that the recovered placement was stored, not just
    // counted.
    EXPECT_EQ(run_task(engine::read_file_content(*reopened, "/a")), recovered);
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "[timing] verifica: disco=" + state::disk_id_text(disk.disk_id) +
                               " recuperati=1 file_incompleti=2 orfani_residui=1 liberati=0 "
                               "byte=0"});
}

TEST_F(VerifyDiskTest, OnceNothingIsMissingNoFurtherOrphanIsReadAndTheDiskIsPublished) {
    state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}, {"/b", noise(2)}});
    // The key is kept from the dropped entry, because the disk no longer knows it while the object
    // is still in storage.
    const std::string key = drop_placement(disk, "/a").fragments.at(0).object_key;
    const std::uint32_t size = chunk_size(disk, "/a");
    // Read before the match: a smaller object; after it: objects of the same size.
    std::vector<std::string> decoys = {orphan_key(disk, "1")};
    put_object(decoys.back(), noise(7, size - 1));
    for (const std::string name :
         {"fffffffffffffffffffffffffffffff1", "fffffffffffffffffffffffffffffff2"}) {
        decoys.push_back(orphan_key(disk, name));
        put_object(decoys.back(), noise(8, size));
    }
    // The number of reads expected below depends on this order: small decoy, wanted object, then
    // the two decoys beginning with f. The assertions stop the test if the generated key falls
    // outside that range.
    ASSERT_LT(decoys[0], key);
    ASSERT_LT(key, decoys[1]);
    store(disk);
    const std::size_t snapshots = snapshots_of("Uno");
    const auto gets = calls(BackendOperation::Get);

    const auto report = verify("Uno");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->recuperati, 1u);
    EXPECT_EQ(report->file_incompleti, std::vector<std::string>{});
    EXPECT_EQ(report->orfani_residui, decoys);
    // The two reads are the small decoy and the match itself. The later decoys are as large as the
    // lost chunk and would be read if the scan went on.
    EXPECT_EQ(calls(BackendOperation::Get), gets + 2) << "the keys after the match stay unread";
    const auto reopened = run_task(engine::open_existing_disk(*space, "Uno"));
    ASSERT_EQ(reopened->snapshots.size(), snapshots + 1);
    EXPECT_EQ(reopened->snapshots.back().label, "sync");
}

TEST_F(VerifyDiskTest, ADiskThatSpreadsItsChunksIsNeverReadForRecovery) {
    // This space does not pass through the fixture's wrappers, so it needs a counter of its own.
    const auto memory = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("local"));
    const auto spread =
        engine::new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                          std::make_shared<storage::MemoryStore>(), memory);
    state->session.session.local_space = spread;
    state::OpenDisk disk =
        disk_with("Sei", {{"/y", noise(1)}, {"/x", noise(2)}, {"/z", noise(3)}}, spread.get());
    ASSERT_EQ(disk.data_count, 4);
    ASSERT_EQ(disk.parity_count, 2);
    // One of the two dropped entries is kept, to know how many fragments a chunk has.
    const storage::PlacementEntry y = drop_placement(disk, "/y");
    (void)drop_placement(disk, "/x");
    store(disk);
    const auto gets = memory->calls(BackendOperation::Get);

    const auto report = verify("Sei");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->recuperati, 0u);
    EXPECT_EQ(report->file_incompleti, (std::vector<std::string>{"x", "y"}));
    // With four data and two parity fragments a chunk has 6 objects, so two dropped placements
    // leave 2 * 6 = 12 orphans, listed without reading one.
    EXPECT_EQ(report->orfani_residui.size(), 2 * y.fragments.size());
    EXPECT_EQ(memory->calls(BackendOperation::Get), gets);
}

// The placement of the file's one chunk.
storage::PlacementEntry placement_of(const state::OpenDisk& disk, const std::string& path) {
    const storage::ChunkRef chunk = (*disk.fat.resolve_path_node(path))->chunks.at(0);
    // A copy, so the disk keeps its entry, unlike with drop_placement. A chunk without placement
    // gives an empty entry.
    return state::placement_copy(disk, chunk.id).value_or(storage::PlacementEntry{});
}

// Removes the objects only; the placement still names them, which is how a fragment lost by the
// storage looks to the disk.
void remove_fragments(storage::StorageBackend& backend, const storage::PlacementEntry& entry,
                      const std::vector<std::uint16_t>& indexes) {
    for (const std::uint16_t index : indexes) {
        ASSERT_TRUE(run_task(backend.remove(entry.fragments.at(index).object_key)));
    }
}

TEST_F(VerifyDiskTest, FragmentsGoneFromASpreadDiskAreStoredAgainWhileTheParityCanRebuildThem) {
    const auto memory = std::make_shared<storage::MemoryBackend>("local");
    const auto spread =
        engine::new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                          std::make_shared<storage::MemoryStore>(), memory);
    state->session.session.local_space = spread;
    struct Case {
        std::string path;
        // Positions in the placement's list of fragments, from 0 to 5 on a disk with four data and
        // two parity fragments.
        std::vector<std::uint16_t> removed;
        bool rebuilt;
        std::optional<std::uint16_t> damaged = std::nullopt;  // listed, but its bytes changed
    };
    // Four good fragments out of six are enough. Losing 1 and 4 leaves exactly four, so the chunk
    // is rebuilt; losing 0, 2 and 4 leaves three, too few. /guasto loses two and has a third
    // damaged: four are still listed, but only three are good.
    const std::vector<Case> cases = {
        {"/dato", {0}, true},
        {"/parita", {5}, true},
        {"/quanto-la-parita", {1, 4}, true},
        {"/troppi", {0, 2, 4}, false},
        {"/tutti", {0, 1, 2, 3, 4, 5}, false},
        {"/guasto", {0, 1}, false, 2},
    };
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::uint32_t seed = 0; seed < cases.size(); ++seed) {
        // Each file gets its own seed. Equal contents would share a chunk, and the damage of one
        // case would then reach another.
        files.emplace_back(cases[seed].path, noise(seed + 1));
    }
    state::OpenDisk disk = disk_with("Sei", files, spread.get());
    ASSERT_EQ(disk.data_count, 4);
    ASSERT_EQ(disk.parity_count, 2);
    for (const Case& damage : cases) {
        const storage::PlacementEntry entry = placement_of(disk, damage.path);
        remove_fragments(*memory, entry, damage.removed);
        if (damage.damaged) {
            const std::string& key = entry.fragments.at(*damage.damaged).object_key;
            // Replaced by other bytes of the same length, so neither the listing nor the size
            // gives the damage away; it shows only when the fragment is read.
            ASSERT_TRUE(run_task(memory->put(key, noise(99, run_task(memory->get(key))->size()))));
        }
    }

    // The first three cases are counted as recovered and the other three listed as incomplete,
    // sorted by name and not in the order of the table.
    EXPECT_EQ(report_text(verify("Sei")),
              report_text(DiskCheckReport{.recuperati = 3,
                                          .file_incompleti = {"guasto", "troppi", "tutti"},
                                          .orfani_residui = {},
                                          .chunk_liberati = 0,
                                          .spazio_liberato = 0}));
    EXPECT_EQ(log_lines().size(), 1u);
    const auto reopened = run_task(engine::open_existing_disk(*spread, "Sei"));
    ASSERT_TRUE(reopened) << reopened.error().message();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& damage = cases[i];
        // `disk` was not touched by the command, so it still holds the placements from before the
        // check, to compare with those of the reopened disk.
        const storage::PlacementEntry before = placement_of(disk, damage.path);
        const storage::PlacementEntry after = placement_of(*reopened, damage.path);
        if (!damage.rebuilt) {
            EXPECT_EQ(after, before) << damage.path << ": a lost chunk keeps its placement";
            continue;
        }
        // Only the restored fragments and as few others as the data count asks are left, so
        // the read rebuilds from those restored.
        std::vector<std::uint16_t> others;
        for (std::uint16_t index = 0; index < after.fragments.size(); ++index) {
            const bool restored = std::ranges::find(damage.removed, index) != damage.removed.end();
            // A restored fragment must have a new object key, and one that was not lost must keep
            // its old one.
            EXPECT_EQ(after.fragments[index].object_key == before.fragments[index].object_key,
                      !restored)
                << damage.path << " " << index;
            // Picks up to two untouched fragments to remove. For /dato, where 0 was restored,
            // these are 1 and 2, leaving 0, 3, 4 and 5: exactly four, so the read succeeds only if
            // the restored 0 is good.
            if (!restored && others.size() < disk.parity_count) others.push_back(index);
        }
        remove_fragments(*memory, after, others);
        EXPECT_EQ(run_task(engine::read_file_content(*reopened, damage.path)), files[i].second)
            << damage.path;
    }
}

TEST_F(VerifyDiskTest, AWholeChunkGoneFromItsKeyIsFoundUnderAnotherOrListedAsLost) {
    const Bytes moved = noise(1);
    state::OpenDisk disk = disk_with("Uno", {{"/spostato", moved}, {"/perso", noise(2)}});
    const std::string old_key = placement_of(disk, "/spostato").fragments.at(0).object_key;
    const auto object = run_task(local->get(old_key));
    ASSERT_TRUE(object);
    const std::string new_key = orphan_key(disk, "e");
    // The copy is byte for byte, so it still opens as the same chunk although its key is new.
    put_object(new_key, *object);
    ASSERT_TRUE(run_task(local->remove(old_key)));
    // This object goes without a copy, so the file can only be reported as incomplete.
    remove_fragments(*local, placement_of(disk, "/perso"), {0});

    // The copy is not among the remaining orphans, because the disk now refers to it.
    EXPECT_EQ(report_text(verify("Uno")), report_text(DiskCheckReport{.recuperati = 1,
                                                                      .file_incompleti = {"perso"},
                                                                      .orfani_residui = {},
                                                                      .chunk_liberati = 0,
                                                                      .spazio_liberato = 0}));
    const auto reopened = run_task(engine::open_existing_disk(*space, "Uno"));
    ASSERT_TRUE(reopened) << reopened.error().message();
    // The placement has been moved to the key where the object was found, while the lost file
    // keeps its old placement.
    EXPECT_EQ(placement_of(*reopened, "/spostato").fragments.at(0).object_key, new_key);
    EXPECT_EQ(run_task(engine::read_file_content(*reopened, "/spostato")), moved);
    EXPECT_EQ(placement_of(*reopened, "/perso"), placement_of(disk, "/perso"));
}

TEST_F(VerifyDiskTest, AFailedStoreOfARestoredFragmentIsTheAnswerAndNothingIsLogged) {
    const auto memory = std::make_shared<storage::MemoryBackend>("local");
    const auto failing = std::make_shared<storage::FaultyBackend>(memory);
    const auto spread =
        engine::new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                          std::make_shared<storage::MemoryStore>(), failing);
    state->session.session.local_space = spread;
    state::OpenDisk disk = disk_with("Sei", {{"/a", noise(1)}}, spread.get());
    // Removed from the memory back end below the faults, and before the fault is added, so only
    // the command's own store of the rebuilt fragment fails.
    remove_fragments(*memory, placement_of(disk, "/a"), {0});
    failing->add_fault(BackendOperation::PutReturningId,
                       storage::Fault::fail(storage::StorageError::backend("disco pieno")));

    // Built through the same conversion as a real storage error, so the test does not depend on
    // the wording.
    const std::string fault =
        state::CoreError::from_storage(storage::StorageError::backend("disco pieno")).message();
    EXPECT_EQ(verify("Sei"), std::unexpected(app::system_error(fault)));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(app::has_operation(*state, "local", "Sei"));
}

TEST_F(VerifyDiskTest, RefusalsLeaveNoOperationAndWriteNothing) {
    (void)disk_with("Uno", {{"/a", noise(1)}});
    state->mounts.with([](auto& mounts) {
        // A handle made by hand with a mount point and no drive behind it: the entry alone is
        // enough for the refusal, so this test needs no FUSE.
        auto detached = std::make_shared<mount::MountHandle>();
        detached->mount_point = "X:";
        mounts[app::disk_key("local", "Uno")] = std::move(detached);
    });
    const auto before = folder_contents(space_folder());
    const std::string close_first =
        app::i18n_error("err.chiudi_prima.pulizia", {}, "Chiudi il disco prima di verificarlo.");
    struct Case {
        std::string space;
        std::string name;
        std::string answer;
    };
    // The space "x" gets the same answer as "local", so an unknown name leads to the local disk.
    // "cloud" fails earlier, because the session has no account.
    const Case cases[] = {
        {"local", "Uno", close_first},
        {"x", "Uno", close_first},
        {"local", "Nessuno",
         command_error_text(state::CoreError(state::CoreError::Kind::DiskNotFound))},
        {"cloud", "Uno", "Non connesso a un account Velmora."},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(verify(refused.name, refused.space), std::unexpected(refused.answer))
            << refused.space << " " << refused.name;
        EXPECT_FALSE(app::has_operation(*state, refused.space, refused.name));
    }
    // The whole space folder is compared, records included, so a refusal may not even save the
    // state again.
    EXPECT_EQ(folder_contents(space_folder()), before);
    EXPECT_TRUE(log_lines().empty());
    state->mounts.with([](auto& mounts) { mounts.clear(); });
}

TEST_F(VerifyDiskTest, AFailedOrphanScanAnswersTheSessionRuleAndLogsNothing) {
    state::OpenDisk disk = disk_with("Uno", {{"/a", noise(1)}});
    (void)drop_placement(disk, "/a");
    store(disk);
    faulty->add_fault(BackendOperation::List,
                      storage::Fault::fail(storage::StorageError::backend("elenco rotto")));
    const std::string fault =
        state::CoreError::from_storage(storage::StorageError::backend("elenco rotto")).message();
    EXPECT_EQ(verify("Uno"), std::unexpected(app::system_error(fault)));
    // The list still fails in the same way, but an expired session takes the place of the storage
    // error in the answer.
    storage::set_session_expired(true);
    EXPECT_EQ(verify("Uno"),
              std::unexpected(app::i18n_error("err.sessione.scaduta", {},
                                              "La sessione è scaduta. Rifai l'accesso.")));
    EXPECT_FALSE(app::has_operation(*state, "local", "Uno"));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(VerifyDiskTest, OverTheBridgeTheReportHasItsKeysInOrderAndTheOperationShowsWhileItRuns) {
    (void)disk_with("Uno", {{"/a", noise(1)}});
    std::promise<void> release;
    hold->released = release.get_future().share();
    // Armed only after the disk was built and `released` was set, so the first list held is one
    // made by the command.
    hold->armed = true;
    desktop::Builder builder;
    builder.manage(state).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    const auto answer = [&page] {
        for (auto text = page.next_text(); text; text = page.next_text()) {
            if (text->find("__window") == std::string::npos) return *text;
        }
        return std::string("(nessuna risposta)");
    };

    page.send_text(R"({"id":1,"cmd":"verifica_disco","args":{"name":"Uno","space":"local"}})");
    // Once the list has reached the hold, the check is certainly running and its operation is
    // registered, so the next request cannot come too early.
    hold->reached.get_future().wait();
    page.send_text(R"({"id":2,"cmd":"stato_operazioni","args":{}})");
    // The whole text is compared, which fixes the names and order of the fields. It comes before
    // the answer to request 1, which is still held.
    EXPECT_EQ(answer(),
              R"({"id":2,"ok":true,"value":[{"space":"local","name":"Uno","chiave":"Uno",)"
              R"("tipo":"verifica","fatti":0,"totale":0,"interrompibile":false,"provider":null,)"
              R"("ruolo":null}]})");
    release.set_value();
    EXPECT_EQ(answer(), R"({"id":1,"ok":true,"value":{"recuperati":0,"file_incompleti":[],)"
                        R"("orfani_residui":[],"chunk_liberati":0,"spazio_liberato":0}})");
    page.send_text(R"({"id":3,"cmd":"stato_operazioni","args":{}})");
    // The operation is already gone by the time the page has the report, so no polling is needed.
    EXPECT_EQ(answer(), R"({"id":3,"ok":true,"value":[]})");
}

}  // namespace
}  // namespace velmora::commands::verify_disk_test
