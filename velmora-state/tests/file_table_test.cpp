/*
 * Exercises FileTable, which maps paths through folder listings to inodes, and inodes to nodes
 * stored by hash. One large table of cases runs path operations on a common fixture tree, with
 * exact and with case-insensitive matching, and compares each outcome as text or error. The tests
 * after it look at what paths don't show: which nodes and bindings are pending, which inode
 * numbers are used up, and which superseded listings are dropped or kept. Many of them call
 * clear_fat_pending after their setup, so that the marks they check come from the step under test
 * alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/delta_replay.hpp>
#include <velmora/state/file_table.hpp>

#include "lower_case.hpp"
#include "table_fixtures.hpp"

namespace velmora::state::file_table_test {
namespace {

using testing::file_node;

std::uint64_t number(InodeId inode) {
    return static_cast<std::uint64_t>(inode.number());
}

// The fixture tree, inodes in creation order:
//   docs/ (2)  docs/Readme.txt (3, 10 bytes)  Été/ (4)  Été/ΣΟΦΙΑ.txt (5, 20)
//   İzmir.txt (6, 30)  file.bin (7, 40)  Kelvin.txt spelt with the Kelvin sign (8, 50)
//   straße.txt (9, 60)
//   ghost -> unbound inode 999 (folder)   broken -> inode 998 bound to a missing node (file)
FileTable fixture(bool case_insensitive) {
    FileTable table = new_file_table();
    EXPECT_TRUE(table.fat_create_at_path("docs"));
    EXPECT_TRUE(table.fat_update_node("docs/Readme.txt", file_node({3}, 10)));
    EXPECT_TRUE(table.fat_create_at_path("Été"));
    EXPECT_TRUE(table.fat_update_node("Été/ΣΟΦΙΑ.txt", file_node({5}, 20)));
    EXPECT_TRUE(table.fat_update_node("İzmir.txt", file_node({6}, 30)));
    EXPECT_TRUE(table.fat_update_node("file.bin", file_node({7}, 40)));
    EXPECT_TRUE(table.fat_update_node("\u212Aelvin.txt", file_node({8}, 50)));
    EXPECT_TRUE(table.fat_update_node("straße.txt", file_node({9}, 60)));
    // Despite its name, next_inode gives the last number handed out. The root has 1 and the eight
    // entries took 2 to 9, so the next new entry gets 10, which is the number the cases below
    // expect.
    EXPECT_EQ(table.next_inode(), 9u);
    // Linking doesn't check that the inode is bound, which is what makes this broken entry
    // possible. It doesn't raise the inode counter to 999 either.
    EXPECT_TRUE(table.fat_link_child(table.root(), "ghost",
                                     {InodeId::from_number(999), EntryKind::Folder}));
    Hash missing;
    missing.bytes.fill(0xAB);
    // Binding takes a hash without looking for its node, so inode 998 ends up pointing at nothing.
    // fat_rebind_to_node, tested further down, refuses such a hash.
    table.fat_bind_inode(InodeId::from_number(998), missing);
    EXPECT_TRUE(
        table.fat_link_child(table.root(), "broken", {InodeId::from_number(998), EntryKind::File}));
    // Set last, so that the tree is built by exact matching and is the same in both modes.
    table.set_case_insensitive(case_insensitive);
    return table;
}

using Outcome = std::expected<std::string, FatError>;

// Brings results of different types to one comparable form: a value becomes text through show, an
// error passes through unchanged.
template <class T, class Show>
Outcome shown(const std::expected<T, FatError>& result, Show show) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return show(*result);
}

Outcome inode_of(const std::expected<InodeId, FatError>& result) {
    return shown(result, [](InodeId inode) { return fmt::format("inode {}", number(inode)); });
}

// Kept apart from shown because a void result has no value to hand to a show function.
Outcome done(const std::expected<void, FatError>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return "ok";
}

// Resolving returns the inode named by the last entry without looking it up. So "ghost" gives
// inode 999, while "ghost/x" has to read the folder behind it and fails with CorruptStructure.
Outcome resolve(std::string_view path, FileTable& table) {
    return inode_of(table.fat_resolve_path(path));
}
// The size comes from the node, so the last inode is looked up here: "ghost" and "broken" fail
// although resolve accepts both.
Outcome kind(std::string_view path, FileTable& table) {
    return shown(table.fat_entry_kind(path), [](EntryInfo info) {
        return info.kind == EntryKind::Folder ? std::string("folder")
                                              : fmt::format("file {}", info.size);
    });
}
// Joins the names in the order returned, so a case checks the order of the listing as well as its
// content.
Outcome list(std::string_view path, FileTable& table) {
    return shown(table.fat_list_dir(path), [](const std::vector<NamedEntry>& entries) {
        std::string names;
        for (const NamedEntry& entry : entries) {
            names += (names.empty() ? "" : ",") + entry.name;
        }
        return names;
    });
}
// Accepts files only: a folder gives NotAFile, and a file entry whose node is missing gives
// CorruptStructure.
Outcome node(std::string_view path, FileTable& table) {
    return shown(table.resolve_path_node(path),
                 [](const FileNode* file) { return fmt::format("size {}", file->size); });
}
// The canonical path starts with a slash, has single slashes and uses the stored spelling: in
// case-insensitive mode "DOCS//README.TXT" becomes "/docs/Readme.txt".
Outcome spelt(std::string_view path, FileTable& table) {
    return shown(table.fat_canonical_path(path), [](std::string text) { return text; });
}
// The inode in the outcome tells an overwrite from a new file. Writing "docs/README.txt" gives 3,
// the inode of Readme.txt, when case is ignored, and the new inode 10 when matching is exact.
Outcome write(std::string_view path, FileTable& table) {
    return inode_of(table.fat_update_node(path, file_node({0x77}, 7)));
}
// Parents are not created: "new/sub" fails with NotFound, whereas fat_link_at_path makes the
// folders it needs.
Outcome mkdir(std::string_view path, FileTable& table) {
    return inode_of(table.fat_create_at_path(path));
}
// Inode 7 is file.bin, so a success gives that file a second name and uses no new inode number.
Outcome link_file_bin(std::string_view path, FileTable& table) {
    return done(table.fat_link_at_path(path, InodeId::from_number(7), EntryKind::File));
}
Outcome unlink(std::string_view path, FileTable& table) {
    return done(table.fat_unlink_path(path));
}
// A rename's outcome is how the target is spelt afterwards.
Outcome rename(std::string_view source, std::string_view target, bool replace, FileTable& table) {
    const auto moved = table.fat_rename(source, target, replace);
    if (!moved) {
        return std::unexpected(moved.error());
    }
    // Looked up in the table's own mode after the move. Both modes must give the new spelling, as
    // in "/DOCS" after a rename from docs that changes nothing but case.
    return spelt(target, table);
}

// One operation with its expected outcome in either mode. The operation gets the table as an
// argument, so the same case can run on two fresh fixtures.
struct Case {
    std::string what;
    std::function<Outcome(FileTable&)> run;
    Outcome exact;             // case_insensitive off
    Outcome case_insensitive;  // case_insensitive on
    bool mutates = false;      // a failure must still leave the table as it was
};

Outcome fails(FatError error) {
    return std::unexpected(error);
}

constexpr auto kNotFound = FatError::NotFound;
constexpr auto kNotAFolder = FatError::NotAFolder;
constexpr auto kNotAFile = FatError::NotAFile;
constexpr auto kExists = FatError::AlreadyExists;
constexpr auto kInvalid = FatError::InvalidPath;
constexpr auto kCorrupt = FatError::CorruptStructure;

// The operation is a template argument, so this one wrapper serves every helper that takes a path
// and a table. The path is captured as a string of its own, because the returned function is
// called long after the argument is gone.
template <auto Op>
std::function<Outcome(FileTable&)> on(std::string path) {
    return [path](FileTable& table) { return Op(path, table); };
}

// Captures both paths by value for the same reason: the function outlives this call.
std::function<Outcome(FileTable&)> moving(std::string source, std::string target, bool replace) {
    return [=](FileTable& table) { return rename(source, target, replace, table); };
}

std::vector<Case> cases() {
    // Names are ordered by their UTF-8 bytes, not by alphabet. The ASCII names come first, then É
    // (C3 89), İ (C4 B0) and the Kelvin sign (E2 84 AA), so "Été" follows "straße.txt".
    const std::string kRootListing =
        "broken,docs,file.bin,ghost,straße.txt,Été,İzmir.txt,\u212Aelvin.txt";
    // After the operation come the exact and the case-insensitive outcome, then mutates where the
    // operation writes. Where the two differ, another spelling is a free name in exact mode and a
    // taken one otherwise: linking "Docs" succeeds beside "docs" in the first and gives
    // AlreadyExists in the second. Matching compares lower-case forms and goes no further:
    // "STRAẞE.TXT" finds "straße.txt" because ẞ lowers to ß, but "STRASSE.TXT" doesn't. A
    // replacing rename works for a file onto a file; as soon as either side is a folder it is
    // refused.
    return {
        // Path syntax.
        {"resolve empty", on<resolve>(""), "inode 1", "inode 1"},
        {"resolve slash", on<resolve>("/"), "inode 1", "inode 1"},
        {"resolve double slash", on<resolve>("//"), "inode 1", "inode 1"},
        {"resolve doubled inner slashes", on<resolve>("/docs//Readme.txt/"), "inode 3", "inode 3"},
        {"dot is a plain name", on<resolve>("docs/../docs"), fails(kNotFound), fails(kNotFound)},
        // Case and Unicode lower-case pairs.
        {"resolve other case", on<resolve>("DOCS/readme.TXT"), fails(kNotFound), "inode 3"},
        {"accented capitals", on<resolve>("éTÉ/σοφια.TXT"), fails(kNotFound), "inode 5"},
        {"accent is not case", on<resolve>("Ete"), fails(kNotFound), fails(kNotFound)},
        {"dotted capital I", on<resolve>("i\u0307zmir.txt"), fails(kNotFound), "inode 6"},
        {"dotless i differs from dotted", on<resolve>("izmir.txt"), fails(kNotFound),
         fails(kNotFound)},
        {"Kelvin sign", on<resolve>("kelvin.txt"), fails(kNotFound), "inode 8"},
        {"capital sharp s", on<resolve>("STRA\u1E9EE.TXT"), fails(kNotFound), "inode 9"},
        {"sharp s is not ss", on<resolve>("STRASSE.TXT"), fails(kNotFound), fails(kNotFound)},
        {"final sigma is its own letter", on<resolve>("Été/ςοφια.txt"), fails(kNotFound),
         fails(kNotFound)},
        // Walk errors.
        {"resolve below a file", on<resolve>("file.bin/x"), fails(kNotAFolder), fails(kNotAFolder)},
        {"resolve missing", on<resolve>("nowhere"), fails(kNotFound), fails(kNotFound)},
        {"last entry unchecked", on<resolve>("ghost"), "inode 999", "inode 999"},
        {"walk through unbound inode", on<resolve>("ghost/x"), fails(kCorrupt), fails(kCorrupt)},
        {"walk through missing node", on<resolve>("broken/x"), fails(kCorrupt), fails(kCorrupt)},
        // Reading entries.
        {"kind of root", on<kind>(""), "folder", "folder"},
        {"kind of file", on<kind>("file.bin"), "file 40", "file 40"},
        {"kind of unbound", on<kind>("ghost"), fails(kCorrupt), fails(kCorrupt)},
        {"kind of missing node", on<kind>("broken"), fails(kCorrupt), fails(kCorrupt)},
        {"list root in byte order", on<list>("/"), kRootListing, kRootListing},
        {"list other case", on<list>("DOCS"), fails(kNotFound), "Readme.txt"},
        {"list a file", on<list>("file.bin"), fails(kNotAFolder), fails(kNotAFolder)},
        {"list unbound", on<list>("ghost"), fails(kCorrupt), fails(kCorrupt)},
        {"node of file", on<node>("ÉTÉ/ΣΟΦΙΑ.txt"), fails(kNotFound), "size 20"},
        {"node of folder", on<node>("docs"), fails(kNotAFile), fails(kNotAFile)},
        {"node missing", on<node>("broken"), fails(kCorrupt), fails(kCorrupt)},
        {"spelt as stored", on<spelt>("DOCS//README.TXT"), fails(kNotFound), "/docs/Readme.txt"},
        {"spelt root", on<spelt>("///"), "/", "/"},
        {"spelt below a file", on<spelt>("file.bin/x"), fails(kNotAFolder), fails(kNotAFolder)},
        {"spelt through unbound", on<spelt>("ghost/x"), fails(kCorrupt), fails(kCorrupt)},
        // Writing files.
        {"write at slashes", on<write>("//"), fails(kInvalid), fails(kInvalid), true},
        {"write over folder", on<write>("docs"), fails(kExists), fails(kExists), true},
        {"write over folder other case", on<write>("DOCS"), "inode 10", fails(kExists), true},
        {"write keeps inode", on<write>("docs/README.txt"), "inode 10", "inode 3", true},
        {"write below missing", on<write>("nowhere/x"), fails(kNotFound), fails(kNotFound), true},
        {"write below a file", on<write>("file.bin/x"), fails(kNotAFolder), fails(kNotAFolder),
         true},
        {"write below unbound", on<write>("ghost/x"), fails(kCorrupt), fails(kCorrupt), true},
        // Creating folders.
        {"mkdir at slashes", on<mkdir>("/"), fails(kInvalid), fails(kInvalid), true},
        {"mkdir over folder", on<mkdir>("docs"), fails(kExists), fails(kExists), true},
        {"mkdir over file", on<mkdir>("FILE.BIN"), "inode 10", fails(kExists), true},
        {"mkdir missing parent", on<mkdir>("new/sub"), fails(kNotFound), fails(kNotFound), true},
        {"mkdir below a file", on<mkdir>("file.bin/sub"), fails(kNotAFolder), fails(kNotAFolder),
         true},
        // Linking an inode back.
        {"link at slashes", on<link_file_bin>(""), fails(kInvalid), fails(kInvalid), true},
        {"link below a file", on<link_file_bin>("file.bin/x"), fails(kNotAFolder),
         fails(kNotAFolder), true},
        {"link over taken name", on<link_file_bin>("Docs"), "ok", fails(kExists), true},
        {"link through unbound", on<link_file_bin>("ghost/x"), fails(kCorrupt), fails(kCorrupt),
         true},
        // Unlinking.
        {"unlink at slashes", on<unlink>("//"), fails(kInvalid), fails(kInvalid), true},
        {"unlink missing", on<unlink>("docs/none"), fails(kNotFound), fails(kNotFound), true},
        {"unlink other case", on<unlink>("DOCS/README.TXT"), fails(kNotFound), "ok", true},
        {"unlink below a file", on<unlink>("file.bin/x"), fails(kNotAFolder), fails(kNotAFolder),
         true},
        // Renaming.
        {"rename from root", moving("/", "x", false), fails(kInvalid), fails(kInvalid), true},
        {"rename to root", moving("docs", "//", false), fails(kInvalid), fails(kInvalid), true},
        {"rename into itself", moving("docs", "docs/sub", false), fails(kInvalid), fails(kInvalid),
         true},
        {"rename into itself other case", moving("docs", "DOCS/sub", false), fails(kNotFound),
         fails(kInvalid), true},
        {"rename onto itself", moving("docs/Readme.txt", "/docs//Readme.txt", false),
         "/docs/Readme.txt", "/docs/Readme.txt", true},
        {"rename missing", moving("nowhere", "x", false), fails(kNotFound), fails(kNotFound), true},
        {"rename onto file", moving("file.bin", "İZMIR.txt", false), "/İZMIR.txt", fails(kExists),
         true},
        {"rename replacing file", moving("file.bin", "İZMIR.txt", true), "/İZMIR.txt", "/İZMIR.txt",
         true},
        {"rename file onto folder", moving("file.bin", "docs", true), fails(kExists),
         fails(kExists), true},
        {"rename folder onto folder", moving("Été", "docs", true), fails(kExists), fails(kExists),
         true},
        {"rename folder onto file", moving("docs", "file.bin", true), fails(kExists),
         fails(kExists), true},
        {"rename case only", moving("docs", "DOCS", false), "/DOCS", "/DOCS", true},
        {"rename to missing parent", moving("file.bin", "nowhere/x", false), fails(kNotFound),
         fails(kNotFound), true},
        {"rename below a file", moving("file.bin", "İzmir.txt/x", false), fails(kNotAFolder),
         fails(kNotAFolder), true},
        {"rename from unbound", moving("ghost/x", "y", false), fails(kCorrupt), fails(kCorrupt),
         true},
        {"rename to unbound", moving("file.bin", "ghost/y", false), fails(kCorrupt),
         fails(kCorrupt), true},
        {"rename across folders", moving("docs/Readme.txt", "Été/r.txt", false), "/Été/r.txt",
         "/Été/r.txt", true},
    };
}

TEST(FileTableTest, OperationsByPathAndCase) {
    for (const Case& c : cases()) {
        for (const bool insensitive : {false, true}) {
            // Built anew for each case and mode, so that what one case writes can't reach the
            // next.
            FileTable table = fixture(insensitive);
            // Taken before the operation runs, as the state that a refused one is measured
            // against.
            const FatState before = fat_to_stored(table);
            const Outcome expected = insensitive ? c.case_insensitive : c.exact;
            EXPECT_EQ(c.run(table), expected)
                << c.what << (insensitive ? " (case-insensitive)" : " (exact)");
            if (!expected && c.mutates) {
                // A refused write keeps its stored node, and nothing else.
                EXPECT_EQ(table.inodes(), before.inodes) << c.what;
                // The stored last_inode and next_inode are the same counter. A refused operation
                // must not use up a number.
                EXPECT_EQ(table.next_inode(), before.last_inode) << c.what;
            }
        }
    }
}

TEST(FileTableTest, NewTableHoldsOnlyTheRoot) {
    FileTable table = new_file_table();
    // The root listing is a node like others, stored under the hash of its canonical encoding.
    const Hash empty = encode_map_canonical(Folder{});
    EXPECT_EQ(table.root(), InodeId::root());
    EXPECT_EQ(table.next_inode(), 1u);
    EXPECT_EQ(table.inodes(), (InodeMap{{InodeId::root(), empty}}));
    // The empty listing and the root binding are pending from the start, before any change is made
    // to the table.
    EXPECT_EQ(table.pending_nodes(), (std::unordered_set<Hash>{empty}));
    EXPECT_EQ(table.pending_inodes(), (std::unordered_set<InodeId>{InodeId::root()}));
    EXPECT_EQ(table.fat_list_dir(""), std::vector<NamedEntry>{});
    // The root holds number 1, so the first entry gets 2.
    EXPECT_EQ(table.fat_create_at_path("first"), InodeId::from_number(2));
}

TEST(FileTableTest, RewritingAFileKeepsItsInodeAndRebindsIt) {
    FileTable table = new_file_table();
    const auto first = table.fat_update_node("f", file_node({1}, 1));
    clear_fat_pending(table);
    const auto second = table.fat_update_node("F", file_node({2}, 2));
    ASSERT_TRUE(first);
    EXPECT_NE(second, first);  // exact matching: a new name

    // From here "f" and "F" are two stored names for one lower-case form, which exact matching
    // allowed to arise.
    table.set_case_insensitive(true);
    // Clears the marks left by creating "F", which would otherwise hide whether the rewrite
    // touches more than the file.
    clear_fat_pending(table);
    const auto third = table.fat_update_node("f", file_node({3}, 3));
    EXPECT_EQ(third, second);  // "F" comes first in byte order
    // A listing names inodes, not content hashes. New content therefore rebinds the file's inode
    // and leaves the root folder's binding alone.
    EXPECT_EQ(table.pending_inodes(), (std::unordered_set<InodeId>{*second}));
    EXPECT_EQ(table.fat_inode_entry(*second), encode_map_canonical(file_node({3}, 3)));
    // Still 3: the root, "f" and "F". The rewrite took no new number.
    EXPECT_EQ(table.next_inode(), 3u);
}

TEST(FileTableTest, RefusedWriteKeepsItsNode) {
    FileTable table = fixture(false);
    const FileNode node = file_node({0x42}, 42);
    EXPECT_EQ(table.fat_update_node("docs", node), std::unexpected(FatError::AlreadyExists));
    // The write stores its node and keeps it there even though the name is refused. This is why
    // the case table compares inodes and the counter after a failure but not the nodes.
    EXPECT_TRUE(table.nodes().contains(encode_map_canonical(node)));
}

TEST(FileTableTest, EqualNodesAreStoredOnceAndMarkedOnce) {
    FileTable table = new_file_table();
    clear_fat_pending(table);
    const Hash first = table.fat_put_node(file_node({1}, 1));
    clear_fat_pending(table);
    // The marks were cleared after the first store, so a mark found below would mean that a node
    // already held was marked again.
    const Hash again = table.fat_put_node(file_node({1}, 1));
    EXPECT_EQ(again, first);
    EXPECT_TRUE(table.pending_nodes().empty());
    // The root's empty listing and the one file node.
    EXPECT_EQ(table.nodes().size(), 2u);
}

TEST(FileTableTest, RebindToMissingNodeChangesNothing) {
    FileTable table = fixture(false);
    const FatState before = fat_to_stored(table);
    clear_fat_pending(table);
    Hash missing;
    missing.bytes.fill(0xEE);
    // The node is looked up before the binding changes, so a failure leaves both the state and the
    // pending marks as they were.
    EXPECT_EQ(table.fat_rebind_to_node(InodeId::from_number(7), missing),
              std::unexpected(FatError::CorruptStructure));
    EXPECT_EQ(fat_to_stored(table), before);
    EXPECT_TRUE(table.pending_inodes().empty());

    // A kept node of another kind is accepted: the caller decides what is current.
    const Hash folder = *table.fat_inode_entry(InodeId::from_number(2));
    EXPECT_TRUE(table.fat_rebind_to_node(InodeId::from_number(7), folder));
    // file.bin was linked as a file, yet the answer is a folder: the kind is read from the node
    // the inode is bound to, not from the entry in the listing.
    EXPECT_EQ(table.fat_entry_kind("file.bin"), (EntryInfo{EntryKind::Folder, 0}));
}

TEST(FileTableTest, RenameReplacingAFileDropsOnlyTheListing) {
    FileTable table = fixture(false);
    const InodeId replaced = *table.fat_resolve_path("İzmir.txt");
    ASSERT_TRUE(table.fat_rename("file.bin", "İzmir.txt", true));
    // The name now leads to the inode of file.bin. The replaced file's inode is not reused for it.
    EXPECT_EQ(table.fat_resolve_path("İzmir.txt"), InodeId::from_number(7));
    EXPECT_EQ(table.fat_resolve_path("file.bin"), std::unexpected(FatError::NotFound));
    EXPECT_TRUE(table.fat_inode_entry(replaced));  // kept until collection
}

TEST(FileTableTest, RenameCaseOnlyKeepsOneEntry) {
    FileTable table = fixture(true);
    // With case ignored, "Docs" matches the entry being moved. That match must not count as a
    // taken name, or a rename that changes case alone could never succeed.
    ASSERT_TRUE(table.fat_rename("docs", "Docs", false));
    const auto listing = table.fat_list_dir("");
    ASSERT_TRUE(listing);
    EXPECT_EQ(std::ranges::count(*listing, std::string("Docs"), &NamedEntry::name), 1);
    // The old spelling has to go, since both names would match the same lookups.
    EXPECT_EQ(std::ranges::count(*listing, std::string("docs"), &NamedEntry::name), 0);
    EXPECT_EQ(table.fat_resolve_path("DOCS/readme.txt"), InodeId::from_number(3));
}

TEST(FileTableTest, RenameAcrossFoldersMovesTheInode) {
    FileTable table = fixture(false);
    clear_fat_pending(table);
    ASSERT_TRUE(table.fat_rename("docs/Readme.txt", "Été/Readme.txt", false));
    EXPECT_EQ(table.fat_resolve_path("Été/Readme.txt"), InodeId::from_number(3));
    // The emptied folder remains and lists nothing.
    EXPECT_EQ(table.fat_list_dir("docs"), std::vector<NamedEntry>{});
    // Only the two folders were rebound; the moved file's binding is untouched.
    EXPECT_EQ(table.pending_inodes(),
              (std::unordered_set<InodeId>{InodeId::from_number(2), InodeId::from_number(4)}));
}

TEST(FileTableTest, LinkAtPathCreatesTheFoldersOnTheWay) {
    FileTable table = fixture(false);
    // Unlinking removes the name but leaves inode 3 bound to its node, so the link below can bring
    // the file back with its 10 bytes.
    ASSERT_TRUE(table.fat_unlink_path("docs/Readme.txt"));
    // Neither "a" nor "a/b" exists yet; both are made on the way.
    ASSERT_TRUE(table.fat_link_at_path("a/b/Readme.txt", InodeId::from_number(3), EntryKind::File));
    EXPECT_EQ(table.fat_entry_kind("a/b"), (EntryInfo{EntryKind::Folder, 0}));
    EXPECT_EQ(table.resolve_path_node("a/b/Readme.txt").value()->size, 10u);
}

TEST(FileTableTest, MatchReturnsTheFirstStoredNameInByteOrder) {
    FileTable table = new_file_table();
    ASSERT_TRUE(table.fat_update_node("a", file_node({1}, 1)));
    ASSERT_TRUE(table.fat_update_node("A", file_node({2}, 2)));
    const FolderMap root = *table.fat_dir_map(table.root());
    EXPECT_EQ(table.match_child_name(root, "a"), "a");
    table.set_case_insensitive(true);
    // The exact spelling gets no preference once case is ignored: "A" (0x41) sorts before "a"
    // (0x61) and wins, although "a" is stored as well.
    EXPECT_EQ(table.match_child_name(root, "a"), "A");
    EXPECT_EQ(table.match_child_name(root, "b"), std::nullopt);
}

// Against the definition, on names made of pieces that lower alike in several ways (the Kelvin
// sign, a capital I with a dot that lowers to two characters, an invalid byte).
TEST(FileTableTest, CaseInsensitiveMatchIsTheFirstEqualNameInByteOrder) {
    const std::string_view pieces[] = {"a", "A", "k", "K", "\u212A", "i",
                                       "I", "İ", "é", "É", "\xff",   "1"};
    // The fixed seed and the plain remainder below give the same names on each run, so a failing
    // name can be reproduced.
    std::mt19937 random(58);
    const auto random_name = [&](std::size_t longest) {
        std::string name;
        // From 0 up to and including longest, so the empty name occurs as well.
        const std::size_t length = random() % (longest + 1);
        for (std::size_t i = 0; i < length; ++i) name += pieces[random() % std::size(pieces)];
        return name;
    };
    FolderMap folder;
    for (std::uint64_t n = 1; n <= 300; ++n) {
        // A name drawn twice overwrites its entry, so the folder may hold fewer than 300.
        folder.insert_or_assign(random_name(3), DirEntry{InodeId::from_number(n)});
    }
    FileTable table = new_file_table();
    table.set_case_insensitive(true);
    for (int query = 0; query < 2000; ++query) {
        // Up to one piece longer than the stored names, so that queries with no match are covered
        // too.
        const std::string name = random_name(4);
        // The plain scan is the definition itself: it walks the folder in its key order and stops
        // at the first name with an equal lower-case form. match_child_name must agree with it
        // however it searches.
        const auto first = std::ranges::find_if(
            folder, [&](const auto& entry) { return lower_case_equal(entry.first, name); });
        const std::optional<std::string_view> expected =
            first == folder.end() ? std::nullopt : std::optional<std::string_view>(first->first);
        EXPECT_EQ(table.match_child_name(folder, name), expected) << name;
    }
}

TEST(FileTableTest, SubtreeSizeCountsEachInodeOnce) {
    FileTable table = fixture(false);
    EXPECT_EQ(table.fat_subtree_size(InodeId::from_number(2)), 10u);
    EXPECT_EQ(table.fat_subtree_size(InodeId::from_number(7)), 40u);
    // The sum is 210. "ghost" and "broken" are listed in the root too, but they have no readable
    // node and add nothing instead of failing the count.
    EXPECT_EQ(table.fat_subtree_size(table.root()), 10u + 20 + 30 + 40 + 50 + 60);

    // A second name for a file and a folder listing its ancestor add nothing.
    ASSERT_TRUE(table.fat_link_child(InodeId::from_number(2), "again",
                                     {InodeId::from_number(7), EntryKind::File}));
    ASSERT_TRUE(
        table.fat_link_child(InodeId::from_number(2), "loop", {table.root(), EntryKind::Folder}));
    // Counting by name would add the 40 bytes of inode 7 twice, giving 250, and following "loop"
    // back to the root would never end.
    EXPECT_EQ(table.fat_subtree_size(table.root()), 10u + 20 + 30 + 40 + 50 + 60);
    EXPECT_EQ(table.fat_subtree_size(InodeId::from_number(999)), 0u);
}

// The listings a folder went through since the last save are not kept beside its last one,
// unless a snapshot names them.
TEST(FileTableTest, AFolderKeepsOnlyItsLastListingUnlessASnapshotNamesAnEarlier) {
    FileTable table = new_file_table();
    const InodeId folder = *table.fat_create_at_path("d");
    // Marks the state as saved, so the empty listing that "d" has now belongs to the earlier save
    // and is not one of the drafts dropped below.
    clear_fat_pending(table);
    const std::size_t nodes_before = table.nodes().size();
    for (std::uint8_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(table.fat_update_node(fmt::format("d/f{}", i), file_node({i}, i)));
    }
    // Twenty file nodes and the final listing of "d". The nineteen listings in between, with one
    // to nineteen files, are gone.
    EXPECT_EQ(table.nodes().size(), nodes_before + 20 + 1);
    // A dropped listing must lose its pending mark as well, or the set would name nodes that the
    // table no longer holds.
    EXPECT_EQ(table.pending_nodes().size(), 20u + 1);

    // The snapshot records a hash for each inode, which from now on protects the current listing
    // of "d" from being dropped by the changes below.
    const Snapshot snapshot = map_digest(table);
    ASSERT_TRUE(table.fat_unlink_path("d/f0"));
    ASSERT_TRUE(table.fat_update_node("d/late", file_node({99}, 1)));
    for (const auto& [inode, hash] : snapshot.inodes) {
        EXPECT_TRUE(table.nodes().contains(hash)) << number(inode);
    }
    // The listing as the snapshot saw it, still with "f0" and without "late".
    EXPECT_EQ(std::get<Folder>(table.nodes().at(snapshot.inodes.at(folder))).entries.size(), 20u);
    // Also 20, since one name went and one came.
    EXPECT_EQ(table.fat_list_dir("d")->size(), 20u);
}

// A listing that another folder came to share, or another inode was bound to, stays as it is
// when its first folder changes again; so does one stored again unchanged. The same holds when
// a journal delta carried the listing in between.
TEST(FileTableTest, AListingNamedTwiceOutlivesTheChangesOfEitherFolder) {
    for (const bool delta_between : {false, true}) {
        SCOPED_TRACE(delta_between ? "a delta between" : "no delta");
        const auto maybe_take = [&](FileTable& table) {
            // The delta itself is not needed here, only what taking it does to the table.
            if (delta_between) static_cast<void>(take_fat_delta(table));
        };
        FileTable table = new_file_table();
        const InodeId a = *table.fat_create_at_path("a");
        const InodeId b = *table.fat_create_at_path("b");
        const InodeId c = *table.fat_create_at_path("c");
        const InodeId file = *table.fat_update_node("a/x", file_node({1}, 1));
        // The listing with "x" alone, the one that "b" comes to share.
        const Hash a_listing = *table.fat_inode_entry(a);
        maybe_take(table);

        // b's listing comes to hash as a's: a's next change leaves it to b.
        ASSERT_TRUE(table.fat_link_child(b, "x", {file, EntryKind::File}));
        // The same name, inode and kind encode to the same bytes, so both folders are bound to one
        // stored node.
        EXPECT_EQ(table.fat_inode_entry(b), a_listing);
        ASSERT_TRUE(table.fat_update_node("a/y", file_node({2}, 2)));
        // Had the change to "a" removed its former listing, "b" would have no node left to read.
        EXPECT_EQ(table.fat_list_dir("b"), (std::vector<NamedEntry>{{"x", EntryKind::File}}));

        // c is bound to a's listing: a's next change leaves it to c.
        const Hash later_listing = *table.fat_inode_entry(a);
        maybe_take(table);
        ASSERT_TRUE(table.fat_rebind_to_node(c, later_listing));
        ASSERT_TRUE(table.fat_update_node("a/z", file_node({3}, 3)));
        EXPECT_TRUE(table.nodes().contains(later_listing));
        // "x" and "y", without the "z" that was added to "a" afterwards.
        EXPECT_EQ(table.fat_list_dir("c")->size(), 2u);

        // The same entry stored again gives the same listing, which must not go with its draft.
        maybe_take(table);
        // Linking an entry that is already there is accepted. The new listing hashes like the one
        // it supersedes, so dropping the old one by its hash would remove the current one.
        ASSERT_TRUE(table.fat_link_child(a, "x", {file, EntryKind::File}));
        EXPECT_EQ(table.fat_list_dir("a")->size(), 3u);
        EXPECT_TRUE(table.nodes().contains(*table.fat_inode_entry(a)));
    }
}

// A change takes its folder's listing out of the folder's draft: until the change is hashed,
// that listing's hash finds nothing, not the emptied draft.
TEST(FileTableTest, AListingTakenFromItsDraftIsNotFoundByItsHash) {
    FileTable table = new_file_table();
    const InodeId folder = *table.fat_create_at_path("d");
    ASSERT_TRUE(table.fat_update_node("d/a", file_node({1}, 1)));
    const Hash draft = *table.fat_inode_entry(folder);
    // A copy of the entries, needed to build the same listing again after the folder has moved on.
    const FolderMap entries = *table.fat_dir_map(folder);
    ASSERT_TRUE(table.fat_update_node("d/b", file_node({2}, 2)));

    // The same entries give the same hash. If the emptied draft were still found under it, the
    // node would count as already stored and the entries would be lost.
    EXPECT_EQ(table.fat_put_node(Folder{entries}), draft);
    EXPECT_EQ(std::get<Folder>(table.nodes().at(draft)).entries, entries);
    // Storing the old listing again doesn't rebind the folder, which still shows "a" and "b".
    EXPECT_EQ(table.fat_list_dir("d")->size(), 2u);
}

TEST(FileTableTest, SplitParentPath) {
    // Empty parts from leading, doubled and trailing slashes are skipped, so "c" is the last name
    // here and not an empty one.
    const auto split = FileTable::split_parent_path("/a//b/c/");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->parent, (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(split->name, "c");
    // With slashes alone there is no last name to split off. Writing, creating, linking and
    // unlinking at such a path give the same error in the cases above.
    EXPECT_EQ(FileTable::split_parent_path("///").error(), FatError::InvalidPath);
}

}  // namespace
}  // namespace velmora::state::file_table_test
