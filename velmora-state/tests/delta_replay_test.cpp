/*
 * Checks that the changes a file table gathers between saves can be taken out as deltas and
 * replayed on the saved state to rebuild the live table. The table notes what is pending as it is
 * edited, and take_fat_delta hands that over and leaves nothing pending, so each delta continues
 * where the last one ended. Most comparisons use the stored form, which can be made without
 * disturbing the pending changes. Small cases pin down what a delta holds; RandomEdits then drives
 * long mixes of edits, deltas and collections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/reference_sets.hpp>
#include <velmora/state/state_delta.hpp>
#include <velmora/types/codec.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::delta_replay_test {
namespace {

using testing::file_node;

// With more than one pass the whole journal runs again from its oldest delta on top of the newest
// state. Older bindings come back for a while, until the later deltas of that pass replace them.
FatState replayed(const FatState& base, const std::vector<FatDelta>& deltas, int passes = 1) {
    FileTable replica = fat_from_stored(base);
    for (int pass = 0; pass < passes; ++pass) {
        for (const FatDelta& delta : deltas) {
            apply_fat_delta(replica, delta);
        }
    }
    return fat_to_stored(replica);
}

// What a whole state of the table holds: the listings no inode names any more go before each.
FatState as_whole_state(const FatState& stored) {
    // Works on a table rebuilt from the stored form, so the state passed in stays as it was.
    FileTable table = fat_from_stored(stored);
    static_cast<void>(drop_replaced_listings(table, {}));
    return fat_to_stored(table);
}

// Changes to a table whose every listing a delta writes from the bytes it hashed: names of
// several lengths (one longer than the room reserved for a name), a name outside ASCII, files
// and folders side by side, a folder hashed twice before one delta.
void fill_rich_table(FileTable& table) {
    ASSERT_TRUE(table.fat_create_at_path("d"));
    ASSERT_TRUE(table.fat_create_at_path("d/sub"));
    ASSERT_TRUE(table.fat_update_node("d/f", file_node({1}, 1)));
    ASSERT_TRUE(table.fat_update_node("d/" + std::string(70, 'n'), file_node({4}, 4)));
    // Reading the inodes has the folder hashed at this point; the name added next then makes it
    // hash a second time before any delta is taken.
    static_cast<void>(table.inodes());
    ASSERT_TRUE(table.fat_update_node("d/perch\xc3\xa8", file_node({5}, 5)));
    ASSERT_TRUE(table.fat_update_node("g", file_node({2}, 2)));
}

// Adds what the fill lacks: a move between folders, a removal, and new content under an unchanged
// long name.
void change_rich_table(FileTable& table) {
    ASSERT_TRUE(table.fat_rename("d/f", "d/sub/f2", false));
    ASSERT_TRUE(table.fat_unlink_path("g"));
    ASSERT_TRUE(table.fat_update_node("d/" + std::string(70, 'n'), file_node({6}, 6)));
}

// A delta whose nodes stay in the table encodes as the delta that copies them out, the first
// one and one after it.
TEST(DeltaReplayTest, ABorrowedDeltaEncodesAsTheDeltaItLends) {
    FileTable table = new_file_table();
    fill_rich_table(table);
    // Taking a delta empties the pending changes, so one table could not give both forms. The copy
    // starts with the same changes pending.
    FileTable twin = table;
    const std::vector<TrashEntry> trash = {
        TrashEntry{1, "a/b", EntryKind::File, InodeId::from_number(4), 50}};
    const std::vector<std::pair<Hash, storage::PlacementEntry>> placed = {
        {encode_map_canonical(file_node({3}, 3)), storage::PlacementEntry{}}};

    // The first round changes nothing and takes the delta of the fill; the second takes only what
    // changed since. The plus turns the lambda into a function pointer, so both elements of the
    // list have one type.
    for (const auto change : {+[](FileTable&) {}, &change_rich_table}) {
        change(table);
        change(twin);
        const StateDelta copied{
            .fat = take_fat_delta(table), .placement_added = placed, .trash = trash};
        // This delta refers to nodes inside twin and to the trash list, so both must stay
        // unchanged until it has been encoded.
        const BorrowedStateDelta borrowed{
            .fat = take_borrowed_fat_delta(twin), .placement_added = placed, .trash = &trash};
        ASSERT_EQ(borrowed.fat.nodes.size(), copied.fat.nodes.size());
        // At least one node has to bring its listing bytes along, or the equality below would say
        // nothing about listings written from them.
        EXPECT_TRUE(std::ranges::any_of(borrowed.fat.nodes, [](const auto& node) {
            return !node.second.listing_bytes.empty();
        }));
        EXPECT_EQ(encode_record(borrowed), encode_record(copied));
    }
}

TEST(DeltaReplayTest, DeltaRightAfterDeltaIsEmpty) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("f", file_node({1}, 1)));
    const FatDelta first = take_fat_delta(table);
    EXPECT_FALSE(first.nodes.empty());
    const FatDelta second = take_fat_delta(table);
    EXPECT_TRUE(second.nodes.empty());
    EXPECT_TRUE(second.inodes.empty());
    EXPECT_EQ(second.root, InodeId::root());
    // A delta without changes still carries the root and the highest inode number, here the 2
    // given to f.
    EXPECT_EQ(second.last_inode, 2u);
}

TEST(DeltaReplayTest, TwoWritesBeforeASaveTravelAsBothNodesAndOneBinding) {
    FileTable table = new_file_table();
    // Drops whatever a new table has pending, so the delta holds only what the two writes caused.
    clear_fat_pending(table);
    const auto inode = table.fat_update_node("f", file_node({1}, 1));
    ASSERT_TRUE(table.fat_update_node("f", file_node({2}, 2)));
    const FatDelta delta = take_fat_delta(table);

    const Hash older = encode_map_canonical(file_node({1}, 1));
    const Hash newer = encode_map_canonical(file_node({2}, 2));
    // Nodes are keyed by the hash of their content, so two versions are two nodes. Bindings are
    // keyed by inode, so the later write replaces the earlier one.
    EXPECT_EQ(std::ranges::count(delta.nodes, older, &std::pair<Hash, FatNode>::first), 1);
    EXPECT_EQ(std::ranges::count(delta.nodes, newer, &std::pair<Hash, FatNode>::first), 1);
    const auto bindings =
        std::ranges::count(delta.inodes, *inode, &std::pair<InodeId, Hash>::first);
    EXPECT_EQ(bindings, 1);
    EXPECT_TRUE(std::ranges::find(delta.inodes, std::pair{*inode, newer}) != delta.inodes.end());
}

TEST(DeltaReplayTest, AFolderChangedManyTimesBeforeASaveTravelsAsItsLastVersion) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_create_at_path("d"));
    // The saved copy and the clearing below belong to the same moment. An edit between them would
    // be in neither the saved state nor the delta, and the replay would miss it.
    const FatState saved = fat_to_stored(table);
    clear_fat_pending(table);
    for (const std::string name : {"a", "b", "c"}) {
        ASSERT_TRUE(
            table.fat_update_node("d/" + name, file_node({static_cast<std::uint8_t>(name[0])}, 1)));
    }
    const FatDelta delta = take_fat_delta(table);

    const auto folders = std::ranges::count_if(
        delta.nodes, [](const auto& node) { return std::holds_alternative<Folder>(node.second); });
    EXPECT_EQ(folders, 1);
    // Three files with different contents and one listing of d; its two intermediate listings are
    // gone. The root's listing is not among them, since a change inside d only gives the inode of
    // d a new hash.
    EXPECT_EQ(delta.nodes.size(), 4u);
    EXPECT_EQ(replayed(saved, {delta}), fat_to_stored(table));
    EXPECT_EQ(table.fat_list_dir("d")->size(), 3u);
}

TEST(DeltaReplayTest, CollectedItemsLeaveTheDeltaAndStayInAReplay) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("f", file_node({1}, 1)));
    const FatState saved = fat_to_stored(table);
    clear_fat_pending(table);

    // Inode 2 belongs to f, so g gets 3 and h gets 4, the number looked for below.
    ASSERT_TRUE(table.fat_update_node("g", file_node({2}, 2)));
    ASSERT_TRUE(table.fat_unlink_path("f"));
    ASSERT_TRUE(table.fat_update_node("h", file_node({3}, 3)));
    ASSERT_TRUE(table.fat_unlink_path("h"));
    // Nothing is passed as still in use, so the unlinked f and h are both collected: f was already
    // in the saved state, h only among the pending changes.
    ASSERT_GT(gc_unreferenced(table, {}, {}, {}), 0u);
    const FatDelta delta = take_fat_delta(table);

    const Hash h_node = encode_map_canonical(file_node({3}, 3));
    EXPECT_EQ(std::ranges::count(delta.nodes, h_node, &std::pair<Hash, FatNode>::first), 0);
    EXPECT_EQ(
        std::ranges::count(delta.inodes, InodeId::from_number(4), &std::pair<InodeId, Hash>::first),
        0);

    // A delta cannot carry removals: what the collection took is still in the replay.
    const FatState replay = replayed(saved, {delta});
    EXPECT_TRUE(replay.nodes.contains(encode_map_canonical(file_node({1}, 1))));
    EXPECT_TRUE(replay.inodes.contains(InodeId::from_number(2)));
    // Hence a collection has to be followed by a whole save, as RandomEdits does, before the
    // journal can match the live table again.
    EXPECT_NE(replay, fat_to_stored(table));
}

TEST(DeltaReplayTest, StoredFormRoundTripsWithoutPendingChanges) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_create_at_path("a"));
    table.set_case_insensitive(true);
    const FatState stored = fat_to_stored(table);
    EXPECT_FALSE(table.pending_nodes().empty());  // the copy leaves the table as it was

    FileTable reopened = fat_from_stored(stored);
    // The letter case setting is not part of the stored form: it was on when the table was stored
    // and is off after reopening.
    EXPECT_FALSE(reopened.case_insensitive());
    EXPECT_EQ(fat_to_stored(reopened), stored);
    // Loading is not an edit, so a reopened table has nothing pending, while the highest inode
    // number is carried over.
    const FatDelta delta = take_fat_delta(reopened);
    EXPECT_TRUE(delta.nodes.empty());
    EXPECT_TRUE(delta.inodes.empty());
    EXPECT_EQ(delta.last_inode, 2u);
}

// Random edits of a table with journal deltas taken at random points and, now and then, a
// collection followed by a whole save (which starts a new journal), as the engine does.
class RandomEdits {
  public:
    // The saved state and the cleared pending changes share one moment, so the journal starts
    // exactly where saved_ ends.
    explicit RandomEdits(std::uint64_t seed) : random_(seed) {
        saved_ = fat_to_stored(table_);
        clear_fat_pending(table_);
    }

    // Writing has two cases of the ten, and a collection comes up about once in 80 steps (one in
    // ten, then one in eight). Results are ignored because random paths often make an edit fail,
    // and a failed edit must not upset the replay either.
    void step() {
        switch (pick(10)) {
            case 0:
                static_cast<void>(table_.fat_create_at_path(path()));
                break;
            case 1:
            case 2:
                write();
                break;
            case 3:
                unlink();
                break;
            case 4:
                static_cast<void>(table_.fat_rename(path(), path(), pick(2) == 0));
                break;
            case 5:
                relink();
                break;
            case 6:
                rebind();
                break;
            case 7:
                table_.set_case_insensitive(!table_.case_insensitive());
                break;
            case 8:
                journal_.push_back(take_fat_delta(table_));
                break;
            case 9:
                if (pick(8) == 0) collect_and_save();
                break;
        }
    }

    FileTable& table() { return table_; }
    const FatState& saved() const { return saved_; }
    // Takes one last delta first, so the list returned reaches up to the present table. Without
    // it, edits made since the last case 8 would be missing from the replay.
    std::vector<FatDelta> journal() {
        journal_.push_back(take_fat_delta(table_));
        return journal_;
    }

  private:
    // The count must be above zero; functions that pick from a list return early when it is empty.
    std::size_t pick(std::size_t count) { return random_() % count; }

    std::string path() {
        // Six names over one to three levels give 6 + 36 + 216 = 258 paths, few enough for edits
        // to meet often. The pairs a/A and é/É count as one name only while letter case is
        // ignored.
        static constexpr std::string_view kNames[] = {"a", "A", "b", "é", "É", "c"};
        std::string text;
        const std::size_t depth = 1 + pick(3);
        for (std::size_t i = 0; i < depth; ++i) {
            text += (pick(4) == 0 ? "//" : "/") + std::string(kNames[pick(std::size(kNames))]);
        }
        return text;
    }

    void write() {
        const auto seed = static_cast<std::uint8_t>(pick(256));
        FileNode node = file_node({seed}, seed, pick(3) != 0);
        // Hashed before the node is moved away, and kept even if the write then fails, so rebind
        // may also pick content the table does not hold.
        written_.push_back(encode_map_canonical(node));
        if (const auto inode = table_.fat_update_node(path(), std::move(node))) {
            files_.push_back(*inode);
        }
    }

    void unlink() {
        const std::string target = path();
        // Inode and kind have to be read before the unlink, since the path no longer leads to them
        // afterwards.
        const auto inode = table_.fat_resolve_path(target);
        const auto info = table_.fat_entry_kind(target);
        if (inode && info && table_.fat_unlink_path(target)) {
            detached_.push_back({*inode, info->kind});
        }
    }

    void relink() {
        if (detached_.empty()) return;
        // The pick stays in detached_, so one inode can be linked again several times and at
        // several paths.
        const auto [inode, kind] = detached_[pick(detached_.size())];
        static_cast<void>(table_.fat_link_at_path(path(), inode, kind));
    }

    void rebind() {
        if (files_.empty() || written_.empty()) return;
        static_cast<void>(table_.fat_rebind_to_node(files_[pick(files_.size())],
                                                    written_[pick(written_.size())]));
    }

    void collect_and_save() {
        std::vector<InodeId> trash;
        // Every inode unlinked so far is passed as trash, which keeps it through the collection
        // for a later relink.
        for (const auto& [inode, kind] : detached_) {
            trash.push_back(inode);
        }
        static_cast<void>(gc_unreferenced(table_, trash, {}, {}));
        // Saved after the collection, so the new base already lacks what was taken; a delta could
        // not have carried that.
        saved_ = fat_to_stored(table_);
        // Thrown away on purpose: the state just saved holds these changes, and only the emptying
        // of the pending set is wanted. The old journal goes too, as it continues the previous
        // base.
        static_cast<void>(take_fat_delta(table_));
        journal_.clear();
    }

    std::mt19937_64 random_;
    FileTable table_ = new_file_table();
    FatState saved_;
    std::vector<FatDelta> journal_;
    std::vector<InodeId> files_;
    std::vector<Hash> written_;
    std::vector<std::pair<InodeId, EntryKind>> detached_;
};

TEST(DeltaReplayTest, SavedStatePlusJournalEqualsLiveTable) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        RandomEdits edits(seed);
        for (int i = 0; i < 400; ++i) {
            edits.step();
        }
        const std::vector<FatDelta> journal = edits.journal();
        // A folder's change takes over the listing the last delta carried, which the replay
        // brings back: the two tables differ only by listings that no inode names.
        const FatState live = as_whole_state(fat_to_stored(edits.table()));

        const FatState once = replayed(edits.saved(), journal);
        EXPECT_EQ(as_whole_state(once), live) << "seed " << seed;
        // The digests are compared without dropping stray listings first, so they must not depend
        // on listings that no inode names.
        EXPECT_EQ(map_digest(fat_from_stored(once)).digest, map_digest(edits.table()).digest)
            << "seed " << seed;
        EXPECT_EQ(as_whole_state(replayed(edits.saved(), journal, 2)), live) << "seed " << seed;
    }
}

TEST(DeltaReplayTest, ReplayingOneDeltaTwiceEqualsOnce) {
    RandomEdits edits(42);
    for (int i = 0; i < 200; ++i) {
        edits.step();
    }
    const std::vector<FatDelta> journal = edits.journal();
    FileTable twice = fat_from_stored(edits.saved());
    for (const FatDelta& delta : journal) {
        // Repeats each delta right after itself, unlike the two-pass replay above, which repeats
        // the journal as a whole.
        apply_fat_delta(twice, delta);
        apply_fat_delta(twice, delta);
    }
    // Compared directly, without as_whole_state, so for this seed the stray listings have to match
    // as well.
    EXPECT_EQ(fat_to_stored(twice), fat_to_stored(edits.table()));
    // Applying a delta does not count as an edit. If it did, the next delta taken from a replayed
    // table would carry the same changes again.
    EXPECT_TRUE(twice.pending_nodes().empty());
    EXPECT_TRUE(twice.pending_inodes().empty());
}

}  // namespace
}  // namespace velmora::state::delta_replay_test
