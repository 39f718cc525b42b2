// The cloud disk version history over the bridge, with the fake account service as the cloud
// space's primary store: the list, the summary sealed inside a version and the recovery.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/version_summary_json.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/offline_store.hpp>

#include "../first_layout_state.hpp"
#include "cloud_history_space.hpp"

namespace velmora::commands::cloud_disk_versions_test {
namespace {

using nlohmann::json;
using testing::failed;

// The refusal from a store that keeps no history; the next text is the one for a store without
// connection, and the tests tell the two apart.
const std::string kUnsupported =
    "storage: operazione non supportata: time-travel non supportato da questo store";
const std::string kOffline =
    "storage: operazione non supportata: time-travel non disponibile offline";

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

json named(const std::string& name) { return {{"name", name}}; }
// `at` is a version's stamp, the value the version list gives and the other two commands take
// back.
json at(const std::string& name, std::uint64_t stamp) { return {{"name", name}, {"at", stamp}}; }

std::string not_connected() {
    return app::i18n_error("err.cloud.non_connesso", {}, "Non connesso a un account Velmora.");
}

std::string unmount_first() {
    return app::i18n_error("err.smonta_prima.ripristina", {},
                           "Smonta il disco prima di ripristinare una versione precedente.");
}

// A record store whose prefix removals fail while it is told to.
class FailingRemovalStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    // How many removals are still to be refused. Each refusal takes one off, so 1 fails just the
    // next removal and 2 the next two.
    std::atomic<int> failures{0};

    // A refused removal never reaches the wrapped store, so the records under the prefix stay as
    // they were.
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        if (failures > 0) {
            --failures;
            co_return std::unexpected(storage::StorageError::backend("rimozione rifiutata"));
        }
        co_return co_await ForwardingStore::remove_prefix(prefix);
    }
};

// "Nuvola" in the cloud space: its creation, then "/a.txt" as "uno", then as "due", each one
// version of its state record.
class CloudDiskVersionsTest : public testing::CloudHistoryTest {
  protected:
    CloudDiskVersionsTest() {
        create_cloud_disk("Nuvola");
        store_files("Nuvola", {{"/a.txt", "uno"}});
        // Must be read before "due" is stored, while the path still leads to the chunk of "uno".
        uno_chunk = first_chunk_of("/a.txt");
        store_files("Nuvola", {{"/a.txt", "due"}});
        // From here on `versions[0]` is the state with "uno" and `versions[1]` the one with "due".
        versions = stamps("Nuvola");
        EXPECT_EQ(versions.size(), 2u);
    }

    [[nodiscard]] std::string journal_entry() {
        // Lies under the disk's journal prefix, so a removal by prefix takes it away too.
        return state::journal_prefix(id_of("Nuvola")) + "0000000001";
    }

    // A journal entry as a later change would leave it.
    void write_journal_entry() {
        const std::vector<std::uint8_t> bytes = {1, 2, 3};
        ASSERT_TRUE(storage::testing::run_task(cloud.client->put(journal_entry(), bytes)));
    }

    // The cloud session's space over `store` as its primary, the same key and chunks.
    void sign_in_over(std::shared_ptr<storage::BlobStore> store,
                      std::shared_ptr<storage::BlobStore> mirror = nullptr) {
        // Keeping the master key and the chunk store means that the disks already made still open;
        // only the route to the records changes. A cloud session must be signed in, since its
        // space is replaced in place.
        auto space = engine::new_space(cloud.space->master_key(), std::move(store), cloud.chunks);
        engine::set_space_default_redundancy(*space, 1, 0);
        if (mirror) engine::set_space_mirror_store(*space, std::move(mirror));
        state->session.session.cloud->space = std::move(space);
    }

    [[nodiscard]] std::string current_text(const std::string& path) {
        const auto disk = open_cloud("Nuvola");
        // Failures come back as text starting with "!", so a comparison with the expected content
        // fails and shows the reason where there is one.
        if (!disk) return "!";
        const auto bytes = storage::testing::run_task(engine::read_file_content(*disk, path));
        return bytes ? std::string(bytes->begin(), bytes->end()) : "!" + bytes.error().message();
    }

    [[nodiscard]] Hash first_chunk_of(const std::string& path) {
        const auto disk = open_cloud("Nuvola");
        if (!disk) return {};
        const auto node = disk->fat.resolve_path_node(path);
        EXPECT_TRUE(node) << path;
        // A file without chunks would make `at(0)` throw, so the path must name a file with
        // content. A failed lookup gives an empty hash.
        return node ? (*node)->chunks.at(0).id : Hash{};
    }

    std::vector<std::uint64_t> versions;
    Hash uno_chunk;
};

TEST_F(CloudDiskVersionsTest, TheVersionsPassThroughInTheStoresOrder) {
    json expected = json::array();
    // The stamps are compared as serialized text, so a different order fails as well as a missing
    // version.
    for (const std::uint64_t stamp : versions) expected.push_back({{"at", stamp}});
    EXPECT_EQ(page.call("cloud_disk_versions", named("Nuvola")), expected.dump());
}

TEST_F(CloudDiskVersionsTest, StoresWithoutHistoryListNothingAndRefuseTheOtherTwo) {
    ASSERT_TRUE(storage::testing::run_task(engine::create_default_disk(*space, "Locale")));
    // The local space stands in as the cloud one: its store has no history, so the list is empty
    // while the summary and the recovery are refused.
    state->session.session.cloud->space = space;
    EXPECT_EQ(page.call("cloud_disk_versions", named("Locale")), "[]");
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Locale", 1)), failed(kUnsupported));
    EXPECT_EQ(page.call("cloud_recover_disk", at("Locale", 1)), failed(kUnsupported));

    cloud.sign_in(*state, false);
    // Signing in again brings back the cloud space before its primary is swapped for the offline
    // store. With the client as mirror the calls still get past the search for the disk, and fail
    // on the history alone.
    sign_in_over(std::make_shared<storage::OfflineStore>(), cloud.client);
    EXPECT_EQ(page.call("cloud_disk_versions", named("Nuvola")), "[]");
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Nuvola", versions[0])),
              failed(kOffline));
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])), failed(kOffline));
}

TEST_F(CloudDiskVersionsTest, ASummaryIsTheOneSealedInThatVersionInEitherLayout) {
    // The first kept version added the file and the second changed it, so each stamp must give its
    // own summary and not the latest one.
    const state::VersionSummary added{.added = {.names = {"a.txt"}, .more = 0},
                                      .modified = {},
                                      .deleted = {},
                                      .renamed = {}};
    const state::VersionSummary modified{
        .added = {}, .modified = {.names = {"a.txt"}, .more = 0}, .deleted = {}, .renamed = {}};
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Nuvola", versions[0])),
              state::version_summary_json(added));
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Nuvola", versions[1])),
              state::version_summary_json(modified));

    // A state sealed without a summary, and one in the first layout with one.
    testing::CheckpointingStore checkpoints(cloud.client);
    auto disk = open_cloud("Nuvola");
    ASSERT_TRUE(disk);
    disk->last_change.reset();
    // Writing through the checkpointing store keeps this state as a version of its own, whose
    // stamp is then the last in the list.
    ASSERT_TRUE(storage::testing::run_task(
        checkpoints.put(state_key("Nuvola"), state::seal_disk_state(*disk))));
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Nuvola", stamps("Nuvola").back())),
              "null");

    create_cloud_disk("Antico");
    auto first = open_cloud("Antico");
    ASSERT_TRUE(first);
    // "Antico" has no "/a.txt", so this summary can only come from the sealed record, not from a
    // comparison of files.
    first->last_change = modified;
    testing::store_first_layout(checkpoints, *first);
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Antico", stamps("Antico").back())),
              state::version_summary_json(modified));
}

TEST_F(CloudDiskVersionsTest, ARecoveryStoresExactlyTheKeptBytesAndRemovesTheJournal) {
    write_journal_entry();
    const std::string witness = state::state_witness_key(id_of("Nuvola"));
    // The witness has to exist beforehand, or finding it absent after the recovery would prove
    // nothing.
    ASSERT_NE(stored_record(witness), std::nullopt);
    const std::string kept = kept_at("Nuvola", versions[0]);
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])),
              "null");
    // Equality of bytes, not just of content: the kept record goes back as it was, without being
    // sealed again.
    EXPECT_EQ(stored_record(state_key("Nuvola")), kept);
    EXPECT_EQ(stored_record(journal_entry()), std::nullopt);
    EXPECT_EQ(stored_record(witness), std::nullopt);  // it named the state replaced
    EXPECT_EQ(current_text("/a.txt"), "uno");
}

// The local copy is restored too, so an opening without connection shows the restored state.
TEST_F(CloudDiskVersionsTest, ARecoveryLeavesTheMirrorHoldingTheRestoredState) {
    auto mirror = std::make_shared<storage::MemoryStore>();
    // The mirror starts with the state of "due" and a journal entry, so both a skipped write and a
    // skipped removal would show afterwards.
    const std::string stale = kept_at("Nuvola", versions[1]);
    const std::vector<std::uint8_t> stale_bytes(stale.begin(), stale.end());
    ASSERT_TRUE(storage::testing::run_task(mirror->put(state_key("Nuvola"), stale_bytes)));
    ASSERT_TRUE(storage::testing::run_task(mirror->put(journal_entry(), stale_bytes)));
    sign_in_over(cloud.client, mirror);

    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])), "null");
    const auto mirrored = storage::testing::run_task(mirror->get(state_key("Nuvola")));
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(std::string(mirrored->begin(), mirrored->end()), kept_at("Nuvola", versions[0]));
    // The read has to fail: the journal entry must be gone from the mirror as well.
    EXPECT_FALSE(storage::testing::run_task(mirror->get(journal_entry())));
}

TEST_F(CloudDiskVersionsTest, OnlyTheDisksOwnCloudMountRefusesARecoveryAndAsksTheStoreNothing) {
    hold_without_drive("Nuvola", "cloud");
    // Counted after the mount is in place and before the call, so an equal count afterwards means
    // the refusal came before any request to the service.
    const std::size_t requests = cloud.service.requests().size();
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])), failed(unmount_first()));
    EXPECT_EQ(cloud.service.requests().size(), requests);
    unmount_all();

    // None of these blocks a recovery: a mount of the same name in the local space, or read views
    // of a kept version and of a snapshot, which sit in the table under keys of their own.
    hold_without_drive("Nuvola", "local");
    auto view = std::make_shared<mount::MountHandle>();
    view->mount_point = "Y:";
    state->mounts.with([&](auto& mounts) {
        mounts[app::view_key(app::ViewKind::cloud_version, "cloud", "Nuvola")] = view;
        mounts[app::view_key(app::ViewKind::snapshot, "cloud", "Nuvola")] = view;
    });
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])),
              "null");
}

TEST_F(CloudDiskVersionsTest, AMountFinishedWhileTheDisksLockWasAwaitedRefusesTheRecovery) {
    const auto lock = app::open_named_disk(*state, "cloud", "Nuvola");
    // The test takes the disk's lock itself, so the recovery started on the other thread has to
    // stop and wait for it.
    std::optional<app::AsyncMutex::Guard> held = lock->try_lock();
    ASSERT_TRUE(held);
    auto answer = std::async(std::launch::async, [&] {
        return page.call("cloud_recover_disk", at("Nuvola", versions[0]));
    });
    // A timeout is the wanted result: an answer within 300 ms would mean that the call never
    // waited for the lock.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the disk's lock was not awaited";
    // The mount appears while the recovery is waiting. A check made only before the lock would
    // miss it, so the table has to be looked at again once the lock is held.
    hold_without_drive("Nuvola", "cloud");
    const auto current = stored_record(state_key("Nuvola"));
    // Has to come before `answer.get()`: with the lock still held, the recovery and the test would
    // wait for each other forever.
    held.reset();
    EXPECT_EQ(answer.get(), failed(unmount_first()));
    EXPECT_EQ(stored_record(state_key("Nuvola")), current);
}

TEST_F(CloudDiskVersionsTest, ADamagedKeptVersionIsRefusedAndNothingChanges) {
    // The damaged bytes kept as a version, then the good state written over them again.
    const std::string good = kept_at("Nuvola", versions[1]);
    std::string damaged = good;
    // One flipped bit in the middle of the record is enough for the authenticated opening to fail.
    damaged[damaged.size() / 2] ^= 0x01;
    testing::CheckpointingStore checkpoints(cloud.client);
    ASSERT_TRUE(storage::testing::run_task(checkpoints.put(state_key("Nuvola"), bytes_of(damaged))));
    // Read before the good state is written back, so the last stamp is surely that of the damaged
    // bytes.
    const std::uint64_t bad = stamps("Nuvola").back();
    ASSERT_TRUE(storage::testing::run_task(cloud.client->put(state_key("Nuvola"), bytes_of(good))));
    write_journal_entry();

    const auto refused = page.call("cloud_recover_disk", at("Nuvola", bad));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("crypto: ")) << refused.text;
    // Current state and journal are both untouched, so the kept version is checked before anything
    // is written or removed.
    EXPECT_EQ(stored_record(state_key("Nuvola")), good);
    EXPECT_EQ(stored_record(journal_entry()), std::string("\x01\x02\x03"));
}

TEST_F(CloudDiskVersionsTest, AJournalRemovalIsTriedTwiceAndASecondCallFinishesTheJob) {
    auto store = std::make_shared<FailingRemovalStore>(cloud.client);
    sign_in_over(store);
    const std::uint64_t older = versions[0];

    write_journal_entry();
    // One refusal is absorbed within the call: the first removal fails, the second succeeds and
    // the page sees a plain success.
    store->failures = 1;
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", older)), "null");
    EXPECT_EQ(stored_record(journal_entry()), std::nullopt);

    write_journal_entry();
    // Two refusals use up both tries, so the error reaches the page.
    store->failures = 2;
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", older)),
              failed("storage: backend: rimozione rifiutata"));
    // The state is written before the journal is removed, so after this failure the disk already
    // holds the old version beside a leftover journal entry. Repeating the same call is allowed
    // and removes it.
    EXPECT_EQ(stored_record(state_key("Nuvola")), kept_at("Nuvola", older));
    EXPECT_EQ(stored_record(journal_entry()), std::string("\x01\x02\x03"));
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", older)), "null");
    EXPECT_EQ(stored_record(journal_entry()), std::nullopt);
}

TEST_F(CloudDiskVersionsTest, LocalChangesAndVersionsOnFreedOrMovedDataAreRefused) {
    const std::filesystem::path local = pending_root() / state::disk_id_text(id_of("Nuvola"));
    const std::string unpublished = app::i18n_error(
        "err.ripristina.modifiche_locali", {},
        "Il disco ha modifiche non ancora pubblicate: pubblicale prima di ripristinare una "
        "versione precedente.");
    // Each file alone is enough for a refusal. It is removed after its turn, so the second is
    // tried without the first, and the empty folder left behind does not block the recoveries
    // further down.
    for (const char* file : {"state", "unpublished"}) {
        std::filesystem::create_directories(local);
        std::ofstream(local / file) << "x";
        EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])), failed(unpublished))
            << file;
        std::filesystem::remove(local / file);
    }

    // The chunk of "uno" moved elsewhere, then freed, since the version that holds it.
    const std::uint64_t with_uno = versions[0];
    const std::string freed = app::i18n_error(
        "err.ripristina.dati_liberati", {},
        "Questa versione usa dati liberati in seguito: non si può ripristinare.");
    // Two ways in which the old version's placement stops being true: the chunk's object has
    // another key, or the chunk is gone from the table. The move comes first because it needs the
    // entry that the second change takes out.
    const std::function<void(state::PlacementTable&)> changes[] = {
        [&](state::PlacementTable& placement) {
            placement.fragments_at(uno_chunk).at(0).object_key += "-spostato";
        },
        [&](state::PlacementTable& placement) { placement.take(uno_chunk); },
    };
    for (std::size_t at_change = 0; at_change < std::size(changes); ++at_change) {
        change_cloud_disk("Nuvola", [&](state::OpenDisk& disk) {
            // The index gives each round a file of its own, "/altro0" and then "/altro1".
            testing::place_file(disk, "/altro" + std::to_string(at_change), "altro");
            changes[at_change](disk.placement);
        });
        // Read after the change is stored, so the comparison below covers the refused recovery
        // alone.
        const auto current = stored_record(state_key("Nuvola"));
        EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", with_uno)), failed(freed));
        EXPECT_EQ(stored_record(state_key("Nuvola")), current);
    }

    // Without a current state that opens, the version is what recovery is there for.
    ASSERT_TRUE(storage::testing::run_task(cloud.client->put(state_key("Nuvola"), bytes_of("VLMR"))));
    // The very version refused twice above is accepted now: with a current state that cannot be
    // opened there is no placement to compare it with.
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", with_uno)), "null");
    EXPECT_EQ(stored_record(state_key("Nuvola")), kept_at("Nuvola", with_uno));
}

TEST_F(CloudDiskVersionsTest, TheDiskIsTheCloudCatalogsFirstOfTheExactNameTrashedOrNot) {
    ASSERT_TRUE(storage::testing::run_task(engine::create_default_disk(*space, "Solo locale")));
    // One name exists only in the local space and the other differs from "Nuvola" by a capital;
    // neither may reach the cloud disk.
    for (const json& args : {named("Solo locale"), named("nuvola")}) {
        EXPECT_EQ(page.call("cloud_disk_versions", args), failed("disco non trovato")) << args;
        json with_at = args;
        // The stamp is a real one of "Nuvola", so the refusal comes from the name and not from an
        // unknown version.
        with_at["at"] = versions[0];
        EXPECT_EQ(page.call("cloud_disk_version_summary", with_at), failed("disco non trovato"));
        EXPECT_EQ(page.call("cloud_recover_disk", with_at), failed("disco non trovato"));
    }
    // Moving the disk to the trash does not hide its history.
    trash_cloud_disk("Nuvola");
    EXPECT_TRUE(page.call("cloud_disk_versions", named("Nuvola")).ok);

    // Kept for the end, since nothing in the cloud space can be reached afterwards. The missing
    // session is reported rather than a missing disk.
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("cloud_disk_versions", named("Nuvola")), failed(not_connected()));
    EXPECT_EQ(page.call("cloud_disk_version_summary", at("Nuvola", versions[0])),
              failed(not_connected()));
    EXPECT_EQ(page.call("cloud_recover_disk", at("Nuvola", versions[0])),
              failed(not_connected()));
}

TEST_F(CloudDiskVersionsTest, ANegativeOrFractionalAtIsRefusedBeforeAnyWork) {
    const std::size_t requests = cloud.service.requests().size();
    for (const char* command : {"cloud_disk_version_summary", "cloud_recover_disk"}) {
        // A negative number, a fraction and a number written as text: `at` must be a JSON integer
        // from zero up.
        for (const json& bad : {json(-1), json(1.5), json("1")}) {
            json args = named("Nuvola");
            args["at"] = bad;
            const auto answer = page.call(command, args);
            EXPECT_FALSE(answer.ok) << command << bad;
            EXPECT_TRUE(answer.text.contains("invalid args `at`")) << answer.text;
        }
    }
    // After six refused calls the count is unchanged, so the argument is checked before the
    // service is asked anything.
    EXPECT_EQ(cloud.service.requests().size(), requests);
}

}  // namespace
}  // namespace velmora::commands::cloud_disk_versions_test
