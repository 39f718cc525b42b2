#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/kept_figures_check.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "key_failing_store.hpp"
#include "loaded_disk.hpp"
#include "memory_space.hpp"

namespace velmora::engine::kept_figures_check_test {
namespace {

using state::testing::put_file;
using storage::BlobStoreOperation;
using storage::testing::run_task;
using testing::commit;

// A disk "Foto" of a space in memory, holding "a.txt" in a full state.
struct KeptDisk {
    KeptDisk() {
        auto made = run_task(open_disk(memory.space(), "Foto"));
        EXPECT_TRUE(made);
        disk.emplace(std::move(*made));
        put_file(*disk, "a.txt", 1);
        EXPECT_TRUE(commit(*disk, CommitMode::FullState));
    }

    [[nodiscard]] state::DiskEntry entry() { return memory.catalog().at(0); }

    [[nodiscard]] std::optional<state::DiskFigures> checked() {
        return run_task(checked_kept_figures(memory.space(), entry()));
    }

    // The figures of the disk loaded afresh from the store, as the list would count them.
    [[nodiscard]] state::DiskFigures loaded() {
        auto fresh = run_task(load_disk_and_realign(memory.space(), entry()));
        EXPECT_TRUE(fresh);
        return state::disk_figures(*fresh);
    }

    // The same disk changed and committed by a handle the space's table does not follow, as
    // another device would.
    void elsewhere(const std::function<void(state::OpenDisk&)>& change, CommitMode mode) {
        auto other = run_task(load_disk_and_realign(memory.space(), entry()));
        ASSERT_TRUE(other);
        other->kept_figures = nullptr;
        change(*other);
        ASSERT_TRUE(commit(*other, mode));
    }

    testing::MemorySpace memory;
    std::optional<state::OpenDisk> disk;
};

TEST(KeptFigures, OwnCommitsKeepTheFiguresAFreshLoadCounts) {
    KeptDisk kept;
    auto& disk = kept.disk;
    const auto checked = [&] { return kept.checked(); };
    const auto loaded = [&] { return kept.loaded(); };
    ASSERT_EQ(checked(), loaded());
    EXPECT_EQ(checked()->files, 1U);

    put_file(*disk, "b.txt", 2);
    ASSERT_TRUE(commit(*disk));  // a journal entry
    ASSERT_EQ(disk->journal_counter, 1U);
    EXPECT_EQ(checked(), loaded());
    EXPECT_EQ(checked()->files, 2U);

    ASSERT_TRUE(disk->fat.fat_unlink_path("a.txt"));
    ASSERT_TRUE(commit(*disk, CommitMode::FullState));
    EXPECT_EQ(checked(), loaded());
    EXPECT_EQ(checked()->files, 1U);
}

TEST(KeptFigures, AStoreThatHoldsAnotherStateLeavesNoFigures) {
    const struct {
        const char* what;
        std::function<void(KeptDisk&)> change;
    } cases[] = {
        {"another device's journal entry",
         [](KeptDisk& test) {
             test.elsewhere([](state::OpenDisk& other) { put_file(other, "c.txt", 3); },
                            CommitMode::Save);
         }},
        {"another device's full state",
         [](KeptDisk& test) {
             test.elsewhere([](state::OpenDisk& other) { put_file(other, "c.txt", 3); },
                            CommitMode::FullState);
         }},
        {"a state record that no longer reads",
         [](KeptDisk& test) {
             const std::vector<std::uint8_t> garbage = {1, 2, 3};
             ASSERT_TRUE(run_task(
                 test.memory.store->put(state::state_object_key(test.disk->disk_id), garbage)));
         }},
        {"a move's redundancy in the entry",
         [](KeptDisk& test) {
             auto entries = test.memory.catalog();
             entries.at(0).backends = {testing::bucket("altrove")};
             entries.at(0).ec = {1, 0};
             test.memory.set_catalog(entries);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptDisk test;
        ASSERT_TRUE(test.checked());
        c.change(test);
        EXPECT_FALSE(test.checked());
    }
}

// Counts the record store's gets while the kept figures of the disk are checked.
std::uint64_t gets_of_a_check(KeptDisk& kept) {
    const state::DiskEntry entry = kept.entry();
    const std::uint64_t before = kept.memory.store->calls(BlobStoreOperation::Get);
    EXPECT_TRUE(run_task(checked_kept_figures(kept.memory.space(), entry)));
    return kept.memory.store->calls(BlobStoreOperation::Get) - before;
}

TEST(KeptFigures, AnUntouchedStateIsCheckedByItsTagWithoutReadingIt) {
    KeptDisk kept;
    EXPECT_EQ(gets_of_a_check(kept), 1U);  // the next journal entry
}

TEST(KeptFigures, AStampWithoutATagTakesTheOneAskedBeforeTheMatchingRead) {
    KeptDisk kept;
    state::KeptDiskFigures& table = *kept.memory.space().kept_figures();
    state::KeptFigures untagged = *table.find(kept.disk->disk_id);
    untagged.stamp.state_tag.reset();
    table.keep_committed(kept.disk->disk_id, untagged);
    EXPECT_EQ(gets_of_a_check(kept), 2U);  // the state, then the next journal entry
    EXPECT_EQ(gets_of_a_check(kept), 1U);
}

// A space kept in a local folder, whose tags come from the state file's metadata.
TEST(KeptFigures, AStateOverwrittenInPlaceUnderTheSameSizeIsCaughtThroughTheFilesTag) {
    storage::testing::TempFolder folder;
    auto space = new_space(
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
        std::make_shared<storage::LocalStore>(*storage::new_local_backend("local", folder.path())),
        std::make_shared<storage::MemoryBackend>("local"));
    auto disk = run_task(open_disk(*space, "Foto"));
    ASSERT_TRUE(disk);
    put_file(*disk, "a.txt", 1);
    ASSERT_TRUE(commit(*disk, CommitMode::FullState));
    const state::DiskEntry entry = run_task(state::load_disk_catalog(space->records()))->at(0);
    const auto checked = [&] { return run_task(checked_kept_figures(*space, entry)); };
    // The file's times tell later writes apart once the clock has moved past them; until then
    // each check reads the state.
    const auto tagged = [&] {
        return space->kept_figures()->find(disk->disk_id)->stamp.state_tag.has_value();
    };
    for (int attempt = 0; attempt < 2000 && !tagged(); ++attempt) {
        ASSERT_TRUE(checked());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(tagged());
    ASSERT_TRUE(checked());

    std::fstream state_file(folder.path() / state::state_object_key(disk->disk_id),
                            std::ios::in | std::ios::out | std::ios::binary);
    state_file.seekg(40);
    const char byte = static_cast<char>(state_file.get());
    state_file.seekp(40);
    state_file.put(static_cast<char>(byte ^ 0x01));
    state_file.close();
    ASSERT_TRUE(state_file);
    EXPECT_FALSE(checked());
}

// A record store that gives no version tag, as a cloud space's: every call goes to a
// MemoryStore, and the keys read are noted. Not for concurrent use.
class UntaggedStore final : public storage::ForwardingStore {
  public:
    explicit UntaggedStore(std::shared_ptr<storage::MemoryStore> inner)
        : ForwardingStore(inner), memory(std::move(inner)) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        reads.emplace_back(key);
        return ForwardingStore::get(key);
    }
    Task<storage::Result<std::optional<storage::VersionTag>>> version_tag(
        std::string_view key) override {
        return BlobStore::version_tag(key);
    }
    [[nodiscard]] bool gives_version_tags() const override { return false; }

    std::shared_ptr<storage::MemoryStore> memory;
    std::vector<std::string> reads;
};

// A disk "Foto" holding "a.txt" in a full state, on a space whose store gives no tag.
struct UntaggedDisk {
    UntaggedDisk() {
        auto made = run_task(open_disk(*space, "Foto"));
        EXPECT_TRUE(made);
        disk.emplace(std::move(*made));
        put_file(*disk, "a.txt", 1);
        EXPECT_TRUE(commit(*disk, CommitMode::FullState));
    }

    [[nodiscard]] state::DiskEntry entry(std::size_t at = 0) {
        return run_task(state::load_disk_catalog(space->records()))->at(at);
    }

    [[nodiscard]] std::optional<state::DiskFigures> checked() {
        return run_task(checked_kept_figures(*space, entry()));
    }

    // Whether a check finds the kept figures still the disk's, and without reading its state.
    [[nodiscard]] bool checked_by_witness() {
        const state::DiskEntry listed = entry();
        store->reads.clear();
        const bool current = run_task(checked_kept_figures(*space, listed)).has_value();
        return current && std::ranges::count(store->reads, state_key()) == 0;
    }

    // Whether the look before a save, for a newer state another device stored, finds one; and
    // whether it read the state to tell.
    struct Followed {
        bool newer = false;
        bool read_state = false;
    };
    [[nodiscard]] Followed followed() {
        store->reads.clear();
        std::optional<bool> newer;
        (void)run_task([&]() -> Task<bool> {
            const auto found = co_await load_newer_stored_state(*disk);
            newer = found && found->has_value();
            co_return true;
        }());
        return {.newer = newer.value_or(false),
                .read_state = std::ranges::count(store->reads, state_key()) > 0};
    }

    [[nodiscard]] state::OpenDisk loaded(std::size_t at = 0) {
        auto fresh = run_task(load_disk_and_realign(*space, entry(at)));
        EXPECT_TRUE(fresh);
        return std::move(*fresh);
    }

    [[nodiscard]] std::string state_key() const { return state::state_object_key(disk->disk_id); }
    [[nodiscard]] std::string witness_key() const {
        return state::state_witness_key(disk->disk_id);
    }

    // Another device's handle of the disk, which the space's table does not follow.
    [[nodiscard]] state::OpenDisk other_device() {
        state::OpenDisk other = loaded();
        other.kept_figures = nullptr;
        put_file(other, "c.txt", 3);
        return other;
    }

    std::shared_ptr<UntaggedStore> store =
        std::make_shared<UntaggedStore>(std::make_shared<storage::MemoryStore>());
    std::shared_ptr<Space> space =
        new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), store,
                  std::make_shared<storage::MemoryBackend>("local"));
    std::optional<state::OpenDisk> disk;
};

TEST(KeptFiguresWithoutTags, TheWitnessStandsInForTheStateItNames) {
    UntaggedDisk kept;
    ASSERT_TRUE(kept.checked_by_witness());
    EXPECT_EQ(kept.checked(), state::disk_figures(kept.loaded()));

    put_file(*kept.disk, "b.txt", 2);
    ASSERT_TRUE(commit(*kept.disk));  // a journal entry
    ASSERT_TRUE(kept.checked_by_witness());
    EXPECT_EQ(kept.checked()->files, 2U);

    // A load finds the same witness beside the state it read.
    EXPECT_TRUE(kept.disk->stored_witness_hash);
    EXPECT_EQ(kept.loaded().stored_witness_hash, kept.disk->stored_witness_hash);

    // The look for a newer state before a save takes the witness for the state, too.
    const UntaggedDisk::Followed followed = kept.followed();
    EXPECT_FALSE(followed.newer);
    EXPECT_FALSE(followed.read_state);
}

TEST(KeptFiguresWithoutTags, AStateChangedElsewhereLeavesNoFigures) {
    const struct {
        const char* what;
        std::function<void(UntaggedDisk&)> change;
    } cases[] = {
        {"another device's journal entry",
         [](UntaggedDisk& test) {
             state::OpenDisk other = test.other_device();
             ASSERT_TRUE(commit(other));
         }},
        {"another device's full state",
         [](UntaggedDisk& test) {
             state::OpenDisk other = test.other_device();
             ASSERT_TRUE(commit(other, CommitMode::FullState));
         }},
        {"another device's full state, cut before its witness",
         [](UntaggedDisk& test) {
             state::OpenDisk other = test.other_device();
             other.record_store = std::make_shared<testing::KeyFailingStore>(
                 test.store, BlobStoreOperation::Put, "-witness", storage::StorageError::offline());
             ASSERT_TRUE(commit(other, CommitMode::FullState));
             ASSERT_FALSE(other.stored_witness_hash);
         }},
        {"a full state of a build that writes no witness",
         [](UntaggedDisk& test) {
             state::OpenDisk other = test.other_device();
             const state::FullStateWrite full =
                 seal_full_state_write(other, state::fat_file_paths(other.fat), false);
             ASSERT_TRUE(run_task(test.store->put(full.key, full.bytes)));
             ASSERT_TRUE(run_task(test.store->remove_prefix(full.journal_prefix)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UntaggedDisk test;
        ASSERT_TRUE(test.checked_by_witness());
        c.change(test);
        EXPECT_FALSE(test.checked());
        EXPECT_TRUE(test.followed().newer);
    }
}

// Only a witness that opens under the disk's key and names the very state read goes with the
// loaded disk; any other leaves the state to be read in its place.
TEST(KeptFiguresWithoutTags, ALoadTakesOnlyAWitnessOfTheStateItRead) {
    UntaggedDisk test;
    const std::vector<std::uint8_t> earlier =
        test.store->memory->versions(test.witness_key()).back().bytes;
    put_file(*test.disk, "b.txt", 2);
    ASSERT_TRUE(commit(*test.disk, CommitMode::FullState));
    const std::vector<std::uint8_t> current =
        test.store->memory->versions(test.witness_key()).back().bytes;
    auto second = run_task(open_disk(*test.space, "Altro"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(commit(*second, CommitMode::FullState));
    std::vector<std::uint8_t> damaged = current;
    damaged.back() ^= 0x01;

    const struct {
        const char* what;
        std::vector<std::uint8_t> witness;
        bool taken;
    } cases[] = {
        {"its own witness", current, true},
        {"the witness of the state before", earlier, false},
        {"a damaged byte", damaged, false},
        {"another disk's witness",
         test.store->memory->versions(state::state_witness_key(second->disk_id)).back().bytes,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(run_task(test.store->put(test.witness_key(), c.witness)));
        const state::OpenDisk loaded = test.loaded();
        EXPECT_EQ(loaded.stored_witness_hash.has_value(), c.taken);
    }
}

state::KeptFigures with_files(std::uint64_t files) {
    state::KeptFigures kept;
    kept.figures.files = files;
    return kept;
}

TEST(KeptDiskFigures, ALoadOvertakenByACommitKeepsNothing) {
    state::KeptDiskFigures table;
    const DiskId disk{};
    const std::uint64_t began = table.version(disk);
    table.keep_committed(disk, with_files(2));
    table.keep_loaded(disk, with_files(1), began);
    EXPECT_EQ(table.find(disk)->figures.files, 2U);

    table.keep_loaded(disk, with_files(3), table.version(disk));
    EXPECT_EQ(table.find(disk)->figures.files, 3U);
}

}  // namespace
}  // namespace velmora::engine::kept_figures_check_test
