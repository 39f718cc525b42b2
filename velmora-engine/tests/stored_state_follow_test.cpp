#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/stored_state_follow.hpp>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::stored_state_follow_test {
namespace {

using state::testing::put_file;
using storage::testing::run_task;
using testing::commit;
using Files = std::set<std::string>;
using Sizes = std::map<std::string, std::uint64_t>;

// One device of the disk: its own space over the shared record store, with its own mirror.
struct Device {
    std::shared_ptr<storage::MemoryStore> mirror = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<Space> space;

    [[nodiscard]] std::shared_ptr<storage::BlobStore> records() const {
        return space->disk_record_store(state::DiskMode::Cached);
    }
};

Files files_of(const state::OpenDisk& disk) {
    Files files;
    for (const auto& [inode, entry] : state::fat_file_paths(disk.fat)) files.insert(entry.path);
    return files;
}

Sizes sizes_of(const state::OpenDisk& disk) {
    Sizes sizes;
    for (const auto& [inode, entry] : state::fat_file_paths(disk.fat))
        sizes[entry.path] = disk.fat.fat_entry_kind(entry.path)->size;
    return sizes;
}

// Two devices that loaded the same stored disk holding "shared.txt"; each mirror holds that
// state.
class TwoDevicesTest : public ::testing::Test {
  protected:
    TwoDevicesTest() {
        state::OpenDisk disk = stored_.create();
        put_file(disk, "shared.txt", 1);
        disk.record_store = first_.records();
        EXPECT_TRUE(commit(disk));
        first_disk_.emplace(load_on(first_));
        second_disk_.emplace(load_on(second_));
    }

    Device device() {
        Device made;
        made.space =
            new_space(std::make_shared<const crypto::LockedKey>(stored_.master_key()),
                      stored_.store_handle(), std::make_shared<storage::MemoryBackend>("local"));
        set_space_mirror_store(*made.space, made.mirror);
        return made;
    }

    [[nodiscard]] state::OpenDisk load_on(const Device& on) const {
        auto loaded = testing::load_disk(stored_.master_key(), stored_.id(), on.records());
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return std::move(*loaded);
    }

    // The disk as each device loads it again, and as a third that never held it.
    [[nodiscard]] std::vector<state::OpenDisk> openings() const {
        std::vector<state::OpenDisk> opened;
        opened.push_back(load_on(first_));
        opened.push_back(load_on(second_));
        opened.push_back(stored_disk());
        return opened;
    }

    // The disk as the shared record store alone holds it.
    [[nodiscard]] state::OpenDisk stored_disk() const {
        auto loaded =
            testing::load_disk(stored_.master_key(), stored_.id(), stored_.store_handle());
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return std::move(*loaded);
    }

    state::testing::StoredDisk stored_;
    Device first_ = device();
    Device second_ = device();
    std::optional<state::OpenDisk> first_disk_;
    std::optional<state::OpenDisk> second_disk_;
};

TEST_F(TwoDevicesTest, SecondDevicesSaveAfterTheFirstsNewerCommitKeepsBoth) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(first, "first.txt", 2);
    ASSERT_TRUE(commit(first, CommitMode::FullState));
    put_file(first, "first-journal.txt", 3);
    ASSERT_TRUE(commit(first));  // a journal entry of the newer generation
    ASSERT_EQ(first.journal_counter, 1u);

    put_file(second, "second.txt", 4);
    ASSERT_TRUE(run_task(save_disk_state(second)));

    const Files both{"first-journal.txt", "first.txt", "second.txt", "shared.txt"};
    EXPECT_EQ(files_of(stored_disk()), both);
    EXPECT_EQ(files_of(second), both);
    EXPECT_EQ(second.journal_generation, first.journal_generation + 1);
    EXPECT_EQ(second.journal_counter, 0u);
    // The first device, loading again through its own mirror, sees the second's change.
    EXPECT_EQ(files_of(load_on(first_)), both);
}

TEST_F(TwoDevicesTest, SaveAfterTheOthersJournalEntryOfTheSameGenerationKeepsIt) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(first, "first-journal.txt", 3);
    ASSERT_TRUE(commit(first));
    ASSERT_EQ(first.journal_generation, second.journal_generation);

    put_file(second, "second.txt", 4);
    ASSERT_TRUE(run_task(save_disk_state(second)));

    EXPECT_EQ(files_of(stored_disk()), (Files{"first-journal.txt", "second.txt", "shared.txt"}));
}

TEST_F(TwoDevicesTest, OwnJournalEntryPassedOverByTheOthersFullStateIsStoredAgain) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(second, "second-journal.txt", 4);
    ASSERT_TRUE(commit(second));  // an entry the first device never loaded
    // The first device's full state, stored in the moment between another device's check and
    // its write, passes over that entry.
    put_file(first, "first.txt", 2);
    const auto sealed = seal_state_and_journal(first, CommitMode::FullState);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(commit_change(first, *sealed, run_task(store_sealed_record(*sealed))));
    ASSERT_EQ(files_of(stored_disk()), (Files{"first.txt", "shared.txt"}));

    ASSERT_TRUE(run_task(save_disk_state(second)));

    EXPECT_EQ(files_of(stored_disk()), (Files{"first.txt", "second-journal.txt", "shared.txt"}));
}

TEST_F(TwoDevicesTest, SaveWithNothingNewerStoredKeepsTheDisksOwnState) {
    state::OpenDisk& second = *second_disk_;
    put_file(second, "second.txt", 4);
    ASSERT_TRUE(run_task(save_disk_state(second)));
    put_file(second, "second-2.txt", 5);
    ASSERT_TRUE(run_task(save_disk_state(second)));

    EXPECT_EQ(files_of(stored_disk()), (Files{"second-2.txt", "second.txt", "shared.txt"}));
    EXPECT_EQ(second.journal_generation, first_disk_->journal_generation + 2);
}

// Both devices journal over the state they loaded, one after the other: the later one finds the
// earlier one's entry, and each save that meets the other's entries stores a whole state that
// follows them, so every opening holds both devices' writes.
TEST_F(TwoDevicesTest, EntriesJournaledOneAfterTheOtherReachEveryOpening) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(first, "first.txt", 2);
    ASSERT_TRUE(commit(first));
    ASSERT_EQ(first.journal_counter, 1u);
    put_file(second, "second.txt", 3);
    ASSERT_TRUE(commit(second));
    EXPECT_EQ(second.journal_generation, first.journal_generation + 1) << "a whole state";
    put_file(first, "first-2.txt", 4);
    ASSERT_TRUE(commit(first));

    const Files all{"first-2.txt", "first.txt", "second.txt", "shared.txt"};
    EXPECT_EQ(files_of(first), all);
    for (const state::OpenDisk& opened : openings()) EXPECT_EQ(files_of(opened), all);
}

// Both devices seal their next entry before either stores it, so the store keeps the second's
// entry 0 and the first's entry 1, which follows the first's entry 0: two chains mixed. Every
// opening takes the journal up to the other writer's entry; then each device's next save finds
// the other's entries and follows them, and every opening holds both devices' writes.
TEST_F(TwoDevicesTest, EntriesJournaledAtOnceStillOpenAndMeetAtTheNextSaves) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(second, "second.txt", 3);
    ASSERT_TRUE(run_task(follow_before_commit(second, CommitMode::Save)));
    const auto sealed = seal_state_and_journal(second, CommitMode::Save);
    ASSERT_TRUE(sealed);
    put_file(first, "first.txt", 2);
    ASSERT_TRUE(commit(first));
    put_file(first, "first-2.txt", 4);
    ASSERT_TRUE(commit(first));
    ASSERT_TRUE(commit_change(second, *sealed, run_task(store_sealed_record(*sealed))));
    ASSERT_EQ(second.journal_generation, first.journal_generation) << "two journal entries";

    const Files second_chain{"second.txt", "shared.txt"};
    for (const state::OpenDisk& opened : openings()) {
        EXPECT_EQ(files_of(opened), second_chain);
        EXPECT_EQ(opened.journal_counter, 1u);
        EXPECT_TRUE(opened.full_state_due);
    }

    put_file(second, "second-2.txt", 5);
    ASSERT_TRUE(commit(second));
    EXPECT_EQ(files_of(stored_disk()), (Files{"second-2.txt", "second.txt", "shared.txt"}));
    put_file(first, "first-3.txt", 6);
    ASSERT_TRUE(commit(first));

    const Files all{"first-2.txt",  "first-3.txt", "first.txt",
                    "second-2.txt", "second.txt",  "shared.txt"};
    EXPECT_EQ(files_of(first), all);
    for (const state::OpenDisk& opened : openings()) EXPECT_EQ(files_of(opened), all);
}

using Change = void (*)(state::OpenDisk&);

void leave_shared(state::OpenDisk&) {}
void rewrite_shared_first(state::OpenDisk& disk) {
    put_file(disk, "shared.txt", 9);
}
void rewrite_shared_second(state::OpenDisk& disk) {
    put_file(disk, "shared.txt", 7);
}
void remove_shared(state::OpenDisk& disk) {
    ASSERT_TRUE(disk.fat.fat_unlink_path("shared.txt"));
}
void move_shared(state::OpenDisk& disk) {
    ASSERT_TRUE(disk.fat.fat_create_at_path("dir"));
    ASSERT_TRUE(disk.fat.fat_rename("shared.txt", "dir/moved.txt", false));
}

struct MergeCase {
    const char* name;
    Change by_first;   // besides adding "first.txt" (size 2)
    Change by_second;  // then saved over the first's newer state
    Sizes stored;
};

void PrintTo(const MergeCase& merge, std::ostream* out) {
    *out << merge.name;
}

class OwnChangesTest : public TwoDevicesTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(OwnChangesTest, ApplyOverTheNewerStateAndWinOverItsChangesOfTheSameFile) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    put_file(first, "first.txt", 2);
    GetParam().by_first(first);
    ASSERT_TRUE(commit(first, CommitMode::FullState));
    GetParam().by_second(second);
    ASSERT_TRUE(run_task(save_disk_state(second)));

    EXPECT_EQ(sizes_of(stored_disk()), GetParam().stored);
}

const MergeCase kMergeCases[] = {
    {"RemovedBySecond", leave_shared, remove_shared, {{"first.txt", 2}}},
    {"RemovedBySecondRewrittenByFirst",
     rewrite_shared_first,
     remove_shared,
     {{"first.txt", 2}, {"shared.txt", 9}}},
    {"MovedBySecond", leave_shared, move_shared, {{"dir/moved.txt", 1}, {"first.txt", 2}}},
    {"RewrittenByBoth",
     rewrite_shared_first,
     rewrite_shared_second,
     {{"first.txt", 2}, {"shared.txt", 7}}},
};
INSTANTIATE_TEST_SUITE_P(Table, OwnChangesTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> trashed_paths(const state::OpenDisk& disk) {
    std::vector<std::string> paths;
    for (const state::TrashEntry& entry : disk.trash) paths.push_back(entry.original_path);
    std::ranges::sort(paths);
    return paths;
}

std::vector<std::string> snapshot_labels(const state::OpenDisk& disk) {
    std::vector<std::string> labels;
    for (const state::SnapshotRecord& record : disk.snapshots) labels.push_back(record.label);
    std::ranges::sort(labels);
    return labels;
}

// What one device does to the trash and the restore points while the other stores a newer
// state stays done once it saves over that state, and so does what the other did.
TEST_F(TwoDevicesTest, OwnTrashAndRestorePointChangesAreMergedIntoTheNewerState) {
    state::OpenDisk& first = *first_disk_;
    state::OpenDisk& second = *second_disk_;
    for (state::OpenDisk* disk : {&first, &second}) {
        ASSERT_TRUE(state::fat_remove_path(*disk, "shared.txt", 10));
        ASSERT_TRUE(take_manual_snapshot(*disk, "comune", 11));
    }
    ASSERT_TRUE(run_task(save_disk_state(second)));  // both now load the same lists
    first = load_on(first_);
    second = load_on(second_);
    ASSERT_EQ(first.trash.size(), 1u);

    put_file(first, "first.txt", 2);
    ASSERT_TRUE(state::fat_remove_path(first, "first.txt", 20));
    ASSERT_TRUE(take_manual_snapshot(first, "del primo", 21));
    ASSERT_TRUE(commit(first, CommitMode::FullState));

    // The second restores the shared file, deletes the shared restore point, trashes a folder
    // with a file in it and takes a restore point of its own, all before its save.
    ASSERT_TRUE(state::restore_trash_entry(second, second.trash.front().id, false));
    std::erase_if(second.snapshots, [](const auto& record) { return record.label == "comune"; });
    ASSERT_TRUE(second.fat.fat_create_at_path("cartella"));
    put_file(second, "cartella/dentro.txt", 5);
    ASSERT_TRUE(state::fat_remove_path(second, "cartella", 30));
    ASSERT_TRUE(take_manual_snapshot(second, "del secondo", 31));
    ASSERT_TRUE(run_task(save_disk_state(second)));

    state::OpenDisk stored = stored_disk();
    EXPECT_EQ(trashed_paths(stored), (std::vector<std::string>{"/cartella", "/first.txt"}));
    EXPECT_EQ(snapshot_labels(stored), (std::vector<std::string>{"del primo", "del secondo"}));
    std::set<std::uint64_t> numbers;
    for (const auto& record : stored.snapshots) numbers.insert(record.seq);
    EXPECT_EQ(numbers.size(), 2u) << "each restore point keeps a number of its own";
    EXPECT_EQ(files_of(stored), (Files{"shared.txt"}));

    // The carried folder comes back whole, and the carried restore point shows its tree.
    const auto folder =
        std::ranges::find(stored.trash, "/cartella", &state::TrashEntry::original_path);
    ASSERT_TRUE(state::restore_trash_entry(stored, folder->id, false));
    EXPECT_EQ(sizes_of(stored), (Sizes{{"cartella/dentro.txt", 5}, {"shared.txt", 1}}));
    const auto own =
        std::ranges::find(stored.snapshots, "del secondo", &state::SnapshotRecord::label);
    ASSERT_TRUE(snapshot_view_tree(stored, own->seq));
    EXPECT_EQ(files_of(stored), (Files{"shared.txt"}));
}

}  // namespace
}  // namespace velmora::engine::stored_state_follow_test
