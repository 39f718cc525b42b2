/*
 * Applies 300 randomly picked changes to one disk and, after each, compares the engine's usage
 * summary with the same figures counted afresh from the folder tree and the placement table. The
 * fixture's helpers choose their targets from the paths the tree holds at that moment, so each
 * step depends on the ones before it. They share the placed disk, the random generator and the
 * name counter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/placement_table.hpp>
#include <velmora/state/trash.hpp>

#include "placed_disk.hpp"

namespace velmora::engine::usage_figures_test {
namespace {

struct Figures {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    std::uint64_t stored = 0;

    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& figures) {
    return out << figures.files << " files, " << figures.folders << " folders, " << figures.bytes
               << " bytes, " << figures.chunks << " chunks, " << figures.stored << " stored";
}

// The braces fill Figures by position and all five members have the same type, so a changed member
// order would still compile and mix up the figures.
Figures kept_figures(const state::OpenDisk& disk) {
    const DiskUsageSummary summary = disk_usage_summary(disk);
    return {summary.files, summary.folders, summary.logical_bytes, summary.chunks,
            summary.stored_bytes};
}

// Adds what lies below path to figures, depth first. The root is the empty path, so its children
// become "/name", and the root itself is not counted as a folder.
void walk_folder(const state::OpenDisk& disk, const std::string& path, Figures& figures) {
    const auto listing = disk_list_dir(disk, path).value();
    for (const state::NamedEntry& entry : listing) {
        const std::string child = path + "/" + entry.name;
        if (entry.kind == state::EntryKind::Folder) {
            ++figures.folders;
            walk_folder(disk, child, figures);
        } else {
            ++figures.files;
            figures.bytes += disk_fat_entry_kind(disk, child).value().size;
        }
    }
}

// Every figure counted again from the whole tree and every placement.
Figures walked_figures(const state::OpenDisk& disk) {
    Figures figures;
    walk_folder(disk, "", figures);
    // Chunks and stored bytes come from the placement table, not from the walk, so an entry counts
    // even when no file in the tree uses it.
    figures.chunks = disk.placement.size();
    for (const auto& [id, entry] : disk.placement) {
        figures.stored += state::placement_stored_bytes(entry);
    }
    return figures;
}

class UsageFiguresTest : public ::testing::Test {
  protected:
    // Paths of what the root reaches now, folders first.
    std::vector<std::string> paths(state::EntryKind kind) {
        std::vector<std::string> found;
        std::vector<std::string> folders{""};
        while (!folders.empty()) {
            const std::string folder = folders.back();
            folders.pop_back();
            const auto listing = disk_list_dir(disk(), folder).value();
            for (const state::NamedEntry& entry : listing) {
                const std::string child = folder + "/" + entry.name;
                if (entry.kind == state::EntryKind::Folder) folders.push_back(child);
                if (entry.kind == kind) found.push_back(child);
            }
        }
        return found;
    }

    // The list must not be empty, since size() - 1 would wrap round, and it must outlive the
    // returned reference.
    template <class T>
    const T& pick(const std::vector<T>& among) {
        return among[std::uniform_int_distribution<std::size_t>(0, among.size() - 1)(random)];
    }

    // The root is added by hand because paths leaves it out; the list given to pick is thus never
    // empty.
    std::string some_folder() {
        std::vector<std::string> folders = paths(state::EntryKind::Folder);
        folders.push_back("");
        return pick(folders);
    }

    void write_file() {
        const std::string path = some_folder() + "/f" + std::to_string(++named);
        placed.put_placed_file(path, static_cast<std::uint32_t>(named));
    }

    void overwrite_file() {
        const auto files = paths(state::EntryKind::File);
        if (!files.empty())
            placed.put_placed_file(pick(files), static_cast<std::uint32_t>(++named));
    }

    void make_folder() {
        ASSERT_TRUE(disk_make_dir(disk(), some_folder() + "/d" + std::to_string(++named)));
    }

    void rename_entry() {
        auto entries = paths(state::EntryKind::File);
        const auto folders = paths(state::EntryKind::Folder);
        entries.insert(entries.end(), folders.begin(), folders.end());
        if (entries.empty()) return;
        const std::string& from = pick(entries);
        const auto files = paths(state::EntryKind::File);
        // Half of the file renames replace another file.
        const bool over_file = !files.empty() && random() % 2 == 0;
        // The draw ignores what from is, so a target can be invalid: moving /d1 to /d1/r5 is
        // refused. The result is dropped, and the figures still have to match after a refusal.
        const std::string to =
            over_file ? pick(files) : some_folder() + "/r" + std::to_string(++named);
        (void)disk_rename_path(disk(), from, to, true);  // into itself is refused
    }

    void remove_entry(bool to_trash) {
        auto entries = paths(state::EntryKind::File);
        const auto folders = paths(state::EntryKind::Folder);
        entries.insert(entries.end(), folders.begin(), folders.end());
        if (entries.empty()) return;
        const std::string& path = pick(entries);
        if (to_trash) {
            ASSERT_TRUE(state::fat_remove_path(disk(), path, 10));
        } else {
            ASSERT_TRUE(state::fat_delete_path(disk(), path));
        }
    }

    void restore_from_trash() {
        if (disk().trash.empty()) return;
        const u128 id = pick(disk().trash).id;
        ASSERT_TRUE(state::restore_trash_entry(disk(), id, random() % 2 == 0));
    }

    // Trash and snapshots go first, since the release keeps the placements of chunks they refer
    // to.
    void empty_trash_and_release() {
        disk().trash.clear();
        disk().snapshots.clear();
        ASSERT_TRUE(storage::testing::run_task(release_unreferenced(disk())));
    }

    void snapshot_and_back() {
        const auto taken = take_manual_snapshot(disk(), "p", 20);
        ASSERT_TRUE(taken);
        write_file();
        overwrite_file();
        ASSERT_TRUE(snapshot_view_tree(disk(), taken->seq));
    }

    // Puts the disk read back from the store in place of the running one, so the next comparison
    // tests the figures of a loaded state.
    void save_and_reload() {
        disk().full_state_due = true;
        ASSERT_TRUE(testing::commit(disk()));
        const state::BackendList backends = disk().backends;
        placed.disk = placed.stored.reload(backends);
    }

    state::OpenDisk& disk() { return placed.disk; }

    testing::PlacedDisk placed{{"a", "b", "c"}};
    // The fixed seed repeats the same run with a given standard library, so a reported step can be
    // reached again.
    std::mt19937 random{7};
    // Only goes up, so a new file, folder or rename target never reuses a name.
    int named = 0;
};

TEST_F(UsageFiguresTest, KeptFiguresMatchAWalkAfterEveryChange) {
    // Write appears twice among the 11 entries, so it is drawn about 2 times in 11, which helps
    // offset the removals.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"write", [&] { write_file(); }},
        {"write", [&] { write_file(); }},
        {"overwrite", [&] { overwrite_file(); }},
        {"folder", [&] { make_folder(); }},
        {"rename", [&] { rename_entry(); }},
        {"trash", [&] { remove_entry(true); }},
        {"delete", [&] { remove_entry(false); }},
        {"restore", [&] { restore_from_trash(); }},
        {"release", [&] { empty_trash_and_release(); }},
        {"snapshot", [&] { snapshot_and_back(); }},
        {"reload", [&] { save_and_reload(); }},
    };
    for (int step = 0; step < 300; ++step) {
        const auto& [name, change] = pick(changes);
        change();
        // An ASSERT inside a helper only returns from that helper, so the loop has to stop here.
        ASSERT_FALSE(HasFatalFailure()) << "step " << step << " (" << name << ")";
        ASSERT_EQ(kept_figures(disk()), walked_figures(disk()))
            << "after step " << step << " (" << name << ")";
    }
    EXPECT_GT(kept_figures(disk()).files, 0u);
}

}  // namespace
}  // namespace velmora::engine::usage_figures_test
