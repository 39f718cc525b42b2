#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/kept_figures_check.hpp>
#include <velmora/state/disk_object_keys.hpp>

#include "loaded_disk.hpp"
#include "memory_space.hpp"

namespace velmora::engine::kept_figures_check_test {
namespace {

using state::testing::put_file;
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
