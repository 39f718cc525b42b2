// The trash commands as the page calls them over the real WebSocket bridge, on closed disks and
// on disks held in the mounted-disks table without a drive.

#include <gtest/gtest.h>

#include <velmora/app/user_error.hpp>
#include <velmora/state/trash.hpp>

#include "snapshot_space.hpp"

namespace velmora::commands::trash_commands_test {
namespace {

using testing::Answer;
using testing::failed;

// The one refusal all five commands share for a mounted disk.
const std::string kUnmountFirst =
    app::i18n_error("err.smonta_prima.cestino", {}, "Smonta il disco per gestire il cestino.");
// Still a well-formed id, so it must end in "not found"; one more is no longer an id.
const std::string kLargestId = "340282366920938463463374607431768211455";  // 2^128 - 1

nlohmann::json disk_args(const std::string& name, const std::string& space = "local") {
    return {{"name", name}, {"space", space}};
}

nlohmann::json id_args(const std::string& name, const std::string& id) {
    return {{"name", name}, {"space", "local"}, {"id", id}};
}

// With replace true, an item that has taken the original path goes to the trash; with false, the
// restored entry gets another name.
nlohmann::json restore_args(const std::string& name, const std::string& id, bool replace) {
    return {{"name", name}, {"space", "local"}, {"id", id}, {"replace", replace}};
}

nlohmann::json clean_args(const std::string& name, bool dry_run) {
    return {{"name", name}, {"space", "local"}, {"dryRun", dry_run}};
}

// Prepares disks by changing their stored state and reads results back from it, so a test sees
// what a command really saved, not just what it answered. Helpers open the disk on their own, so
// none may run between hold_mounted and release_mounted. Entry ids start at 1 on each new disk and
// follow the order of removal, which is why the tests can write them as constants.
class TrashCommandsTest : public testing::SnapshotSpaceTest {
  protected:
    // write_files, with the folders on each path's way made first.
    void write_tree(const std::string& name, const std::map<std::string, std::string>& files) {
        edit(name, [&](state::OpenDisk& disk) {
            for (const auto& [path, text] : files) {
                // The search starts at 1 to pass over the leading slash. For "/Foto/sub/y.jpg" it
                // stops at 5 and 9 and makes "/Foto", then "/Foto/sub"; the file's own name is
                // never taken for a folder.
                for (auto slash = path.find('/', 1); slash != std::string::npos;
                     slash = path.find('/', slash + 1)) {
                    const std::string folder = path.substr(0, slash);
                    // Paths may share folders, and a folder may remain from an earlier call, so
                    // only missing ones are created.
                    if (!disk.fat.fat_entry_kind(folder)) {
                        EXPECT_TRUE(disk.fat.fat_create_at_path(folder)) << folder;
                    }
                }
            }
        });
        // Comes after edit has saved, because write_files needs the folders in the stored disk.
        write_files(name, files);
    }

    // Each path goes to the trash at the time given, in this order; one stored whole state.
    void trash(const std::string& name,
               const std::vector<std::pair<std::string, std::uint64_t>>& paths) {
        // The times are given by the test and not read from a clock, so the order of the list and
        // the stored entries can be compared exactly.
        edit(name, [&](state::OpenDisk& disk) {
            for (const auto& [path, at] : paths)
                EXPECT_TRUE(state::fat_remove_path(disk, path, at)) << path;
        });
    }

    void write_empty_file(const std::string& name, const std::string& path) {
        // Sets a node with no chunks and size 0 directly in the tree, so the file has no content
        // to release later.
        edit(name, [&](state::OpenDisk& disk) {
            EXPECT_TRUE(disk.fat.fat_update_node(
                path, state::FileNode{.chunks = {}, .size = 0, .completo = true}))
                << path;
        });
    }

    // The stored trash: each entry's id, path and time, in trash order.
    std::vector<std::tuple<u128, std::string, std::uint64_t>> stored_trash(
        const std::string& name) {
        std::vector<std::tuple<u128, std::string, std::uint64_t>> entries;
        if (const auto disk = open(name)) {
            for (const state::TrashEntry& entry : disk->trash)
                entries.emplace_back(entry.id, entry.original_path, entry.deleted_at);
        }
        return entries;
    }

    // Each file's "/"-led path and its content's node.
    std::map<std::string, std::string> tree_of(const std::string& name) {
        // The slash is added so that the keys match the paths the commands take and answer. The
        // node tells whether a file still has its earlier content or was written anew.
        std::map<std::string, std::string> files;
        for (auto& [path, node] : files_of(name)) files["/" + path] = node;
        return files;
    }

    // A running total for the whole test. Tests note it before a command and compare the
    // difference, which shows how many removals reached the backend.
    std::uint64_t removes() const { return backend->calls(storage::BackendOperation::Remove); }

    static nlohmann::ordered_json value(const Answer& answer) {
        // A failed answer is recorded and becomes null, since its error text may not be JSON and
        // parsing it would throw. The ordered type keeps the fields in the order they were sent.
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? nlohmann::ordered_json::parse(answer.text) : nullptr;
    }

  private:
    template <class Change>
    void edit(const std::string& name, Change change) {
        // Each edit is a full cycle of opening, changing and saving, so the next command finds the
        // change on disk. A disk that does not open ends the edit early.
        auto disk = open(name);
        if (!disk) return;
        change(*disk);
        // Changes are made straight on the open disk, so the save is told to store the whole
        // state.
        disk->full_state_due = true;
        const auto saved = storage::testing::run_task(engine::save_disk_state(*disk));
        EXPECT_TRUE(saved) << saved.error().message();
    }
};

TEST_F(TrashCommandsTest, IdTextsSelectOnlyUnsignedDecimalNumbers) {
    create_disk("Disco");
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::uint64_t>> trashed;
    // Seven files at the same time get the ids 1 to 7. Id 7 then exists, so a lax reading of "-7",
    // "7a" or " 7" would find an entry and change the trash.
    for (int n = 1; n <= 7; ++n) {
        files["/f" + std::to_string(n) + ".txt"] = "contenuto " + std::to_string(n);
        trashed.emplace_back("/f" + std::to_string(n) + ".txt", 100);
    }
    write_tree("Disco", files);
    trash("Disco", trashed);
    const auto before = stored_state("Disco");

    // The last text is 2^128, one above the largest id: it must be refused, not wrap around to 0.
    for (const std::string bad :
         {"-7", "7a", "+", "", " 7", "7 ", "++7", "340282366920938463463374607431768211456"}) {
        EXPECT_EQ(page.call("trash_restore", restore_args("Disco", bad, false)),
                  failed("id non valido"))
            << "'" << bad << "'";
        EXPECT_EQ(page.call("trash_delete", id_args("Disco", bad)), failed("id non valido"))
            << "'" << bad << "'";
    }
    // These read as numbers but match no entry, so the error is a different one. 0 is below the
    // first id and 8 just above the last.
    for (const std::string& absent : {kLargestId, std::string("8"), std::string("0")}) {
        EXPECT_EQ(page.call("trash_restore", restore_args("Disco", absent, false)),
                  failed("voce del cestino non trovata"))
            << absent;
        EXPECT_EQ(page.call("trash_delete", id_args("Disco", absent)),
                  failed("voce del cestino non trovata"))
            << absent;
    }
    // One comparison covers all the refused calls above, of both commands.
    EXPECT_EQ(stored_state("Disco"), before);

    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "7", false)), R"("/f7.txt")");
    // The restore has freed number 7, and the file gets it again when it returns to the trash. The
    // next call can therefore name it as "+7": a single plus sign is accepted.
    trash("Disco", {{"/f7.txt", 200}});
    EXPECT_TRUE(page.call("trash_delete", id_args("Disco", "+7")).ok);
    EXPECT_EQ(stored_trash("Disco").size(), 6u);
    EXPECT_FALSE(tree_of("Disco").contains("/f7.txt"));
}

TEST_F(TrashCommandsTest, AMountedDiskIsRefusedBeforeItsIdIsRead) {
    create_disk("Disco");
    write_tree("Disco", {{"/a.txt", "alfa"}});
    trash("Disco", {{"/a.txt", 100}});
    hold_mounted("Disco");
    // Both spellings of the local space must lead to the same mounted disk.
    for (const std::string space : {"local", "x"}) {
        // The ids "x" and "-1" are malformed on purpose. If a command read its id before checking
        // the mount, the answer would be the invalid id error.
        const nlohmann::json calls[][2] = {
            {"trash_list", disk_args("Disco", space)},
            {"trash_restore",
             {{"name", "Disco"}, {"space", space}, {"id", "x"}, {"replace", false}}},
            {"trash_delete", {{"name", "Disco"}, {"space", space}, {"id", "-1"}}},
            {"trash_empty", disk_args("Disco", space)},
            {"trash_clean_technical", {{"name", "Disco"}, {"space", space}, {"dryRun", false}}},
        };
        for (const auto& [command, args] : calls) {
            EXPECT_EQ(page.call(command.get<std::string>(), args), failed(kUnmountFirst))
                << command << " " << space;
        }
    }
    // The disk is released so that its stored trash can be read; the entry must have survived all
    // ten calls.
    release_mounted("Disco");
    EXPECT_EQ(stored_trash("Disco").size(), 1u);
}

TEST_F(TrashCommandsTest, AnUnknownDiskIsNeverCreated) {
    // The whole stored catalog is compared, so a disk created under the unknown name would show.
    const auto catalog = stored_catalog();
    EXPECT_EQ(page.call("trash_list", disk_args("Assente")), failed("disco non trovato"));
    EXPECT_EQ(page.call("trash_restore", restore_args("Assente", "1", true)),
              failed("disco non trovato"));
    EXPECT_EQ(page.call("trash_delete", id_args("Assente", "1")), failed("disco non trovato"));
    EXPECT_EQ(page.call("trash_empty", disk_args("Assente")), failed("disco non trovato"));
    EXPECT_EQ(page.call("trash_clean_technical", clean_args("Assente", true)),
              failed("disco non trovato"));
    EXPECT_EQ(stored_catalog(), catalog);
}

TEST_F(TrashCommandsTest, TheListIsNewestFirstInStoredOrderForEqualTimesWithSubtreeSizes) {
    create_disk("Disco");
    EXPECT_EQ(page.call("trash_list", disk_args("Disco")), "[]");
    write_tree("Disco", {{"/a.txt", "alfa"},
                         {"/b.txt", "beta!"},
                         {"/c.txt", "gamma"},
                         {"/Foto/x.jpg", "12345"},
                         {"/Foto/sub/y.jpg", "123"}});
    write_empty_file("Disco", "/vuoto.txt");
    trash("Disco", {{"/a.txt", 100}, {"/b.txt", 300}, {"/c.txt", 300}});
    // A second call goes on with the numbers: the first three entries have 1 to 3, "/Foto" gets 4
    // and "/vuoto.txt" 5.
    trash("Disco", {{"/Foto", 50}, {"/vuoto.txt", 40}});
    const auto before = stored_state("Disco");

    // Times decide first, 300 before 100, 50 and 40. The two entries at 300 keep their stored
    // order, so 2 precedes 3. The folder's size is the sum of its files at all depths, 5 + 3 = 8.
    // Ids are texts because they can exceed what a JavaScript number holds exactly.
    EXPECT_EQ(page.call("trash_list", disk_args("Disco")),
              R"([{"id":"2","original_path":"/b.txt","kind":"file","deleted_at":300,"size":5},)"
              R"({"id":"3","original_path":"/c.txt","kind":"file","deleted_at":300,"size":5},)"
              R"({"id":"1","original_path":"/a.txt","kind":"file","deleted_at":100,"size":4},)"
              R"({"id":"4","original_path":"/Foto","kind":"dir","deleted_at":50,"size":8},)"
              R"({"id":"5","original_path":"/vuoto.txt","kind":"file","deleted_at":40,"size":0}])");
    EXPECT_EQ(stored_state("Disco"), before);
}

TEST_F(TrashCommandsTest, ATakenPathRestoresUnderTheFirstFreeNameOfTheSeries) {
    struct Case {
        std::string original;
        bool folder;
        std::vector<std::string> also_taken;
        std::string restored;
    };
    // The addition goes before the last dot, so "a.tar.gz" becomes "a.tar (ripristinato).gz". A
    // dot that opens the name starts no extension: ".bashrc" gets it at the end, while ".x.y"
    // splits at its second dot. A trailing dot counts as an empty extension. The numbers begin at
    // 2, as the first free name carries none.
    const Case cases[] = {
        {"/docs/report.pdf", false, {}, "/docs/report (ripristinato).pdf"},
        {"/docs/report.pdf",
         false,
         {"/docs/report (ripristinato).pdf"},
         "/docs/report (ripristinato 2).pdf"},
        {"/docs/report.pdf",
         false,
         {"/docs/report (ripristinato).pdf", "/docs/report (ripristinato 2).pdf"},
         "/docs/report (ripristinato 3).pdf"},
        {"/a.tar.gz", false, {}, "/a.tar (ripristinato).gz"},
        {"/.bashrc", false, {}, "/.bashrc (ripristinato)"},
        {"/Foto", true, {}, "/Foto (ripristinato)"},
        {"/a.", false, {}, "/a (ripristinato)."},
        {"/.x.y", false, {}, "/.x (ripristinato).y"},
    };
    int disk_number = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.original + " -> " + row.restored);
        // A new disk for each row, so the entry's id is always 1 and no name is taken by an
        // earlier row.
        const std::string name = "Disco " + std::to_string(++disk_number);
        create_disk(name);
        // A folder is recognised by its content, so one file is put inside it and followed through
        // the restore.
        const std::string content_path = row.folder ? row.original + "/dentro.txt" : row.original;
        write_tree(name, {{content_path, "vecchio"}});
        const std::string old_node = tree_of(name).at(content_path);
        trash(name, {{row.original, 100}});
        // Written after the removal, this takes the original path again; for the folder row,
        // write_tree also makes the folder anew.
        std::map<std::string, std::string> taken{{content_path, "nuovo"}};
        for (const std::string& path : row.also_taken) taken[path] = "altro";
        write_tree(name, taken);

        EXPECT_EQ(value(page.call("trash_restore", restore_args(name, "1", false))), row.restored);
        const std::string restored_content =
            row.folder ? row.restored + "/dentro.txt" : row.restored;
        const auto files = tree_of(name);
        // Stops here if the file is missing, because at() on the next line would throw.
        ASSERT_TRUE(files.contains(restored_content));
        EXPECT_EQ(files.at(restored_content), old_node);
        // The item that had taken the path stays there with its newer content.
        EXPECT_NE(files.at(content_path), old_node);
        EXPECT_TRUE(stored_trash(name).empty());
    }
}

TEST_F(TrashCommandsTest, AFreePathGetsItsEntryBackAsItWas) {
    create_disk("Disco");
    write_tree("Disco", {{"/docs/a.txt", "alfa"}});
    const auto node = tree_of("Disco").at("/docs/a.txt");
    trash("Disco", {{"/docs/a.txt", 100}});
    // replace is true, yet the path is free: nothing is displaced, so the trash ends up empty.
    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "1", true)), R"("/docs/a.txt")");
    EXPECT_EQ(tree_of("Disco"), (std::map<std::string, std::string>{{"/docs/a.txt", node}}));
    EXPECT_TRUE(stored_trash("Disco").empty());
}

TEST_F(TrashCommandsTest, AReplacingRestoreMovesTheDisplacedItemIntoTheTrash) {
    create_disk("Disco");
    write_tree("Disco", {{"/a.txt", "vecchio"}});
    const auto old_node = tree_of("Disco").at("/a.txt");
    trash("Disco", {{"/a.txt", 100}});
    write_tree("Disco", {{"/a.txt", "nuovo"}});
    const auto new_node = tree_of("Disco").at("/a.txt");
    const auto removes_before = removes();

    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "1", true)), R"("/a.txt")");
    EXPECT_EQ(tree_of("Disco").at("/a.txt"), old_node);
    // The displaced file is a new entry with id 2, as entry 1 was still there when it was
    // numbered, and its time is the fixture's clock.
    EXPECT_EQ(stored_trash("Disco"),
              (std::vector<std::tuple<u128, std::string, std::uint64_t>>{{2, "/a.txt", kClock}}));

    // The path is taken again, now by the old content, so the displaced file returns under another
    // name. Both versions are then in the tree.
    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "2", false)),
              R"("/a (ripristinato).txt")");
    EXPECT_EQ(tree_of("Disco"), (std::map<std::string, std::string>{
                                    {"/a.txt", old_node}, {"/a (ripristinato).txt", new_node}}));
    EXPECT_EQ(removes(), removes_before) << "no content was released";
}

TEST_F(TrashCommandsTest, AFileTrashedBeforeItsFolderComesBackInANewFolder) {
    create_disk("Disco");
    write_tree("Disco", {{"/old/a.txt", "alfa"}, {"/old/b.txt", "beta"}});
    const auto files = tree_of("Disco");
    // "/old" goes second and so holds only b.txt: a.txt is an entry of its own.
    trash("Disco", {{"/old/a.txt", 100}, {"/old", 200}});

    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "1", false)), R"("/old/a.txt")");
    // The first restore has just made "/old" again, so the folder's path is taken; the two are not
    // merged. The raw string has its own delimiter because the text itself contains a closing
    // parenthesis followed by a quote.
    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "2", false)),
              R"json("/old (ripristinato)")json");
    EXPECT_EQ(tree_of("Disco"), (std::map<std::string, std::string>{
                                    {"/old/a.txt", files.at("/old/a.txt")},
                                    {"/old (ripristinato)/b.txt", files.at("/old/b.txt")}}));
}

TEST_F(TrashCommandsTest, AFileWhereAFolderWasKeepsTheEntry) {
    create_disk("Disco");
    write_tree("Disco", {{"/d/a.txt", "alfa"}});
    trash("Disco", {{"/d/a.txt", 100}, {"/d", 200}});
    // With the folder in the trash, its name is free for a file. Entry 1 then has no folder to
    // return to.
    write_tree("Disco", {{"/d", "un file"}});
    const auto before = stored_state("Disco");
    // replace concerns an item at the entry's own path, not one standing where its parent folder
    // should be, so both values fail alike and neither removes the file.
    for (const bool replace : {false, true}) {
        EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "1", replace)),
                  failed("fat: non è una directory"))
            << replace;
    }
    EXPECT_EQ(stored_state("Disco"), before);
    EXPECT_EQ(stored_trash("Disco").size(), 2u);
}

TEST_F(TrashCommandsTest, DeletingAnEntryReleasesOnlyItsData) {
    create_disk("Disco");
    write_tree("Disco", {{"/a.txt", "alfa"}, {"/b.txt", "beta"}, {"/c.txt", "gamma"}});
    trash("Disco", {{"/a.txt", 100}, {"/b.txt", 200}});
    const auto removes_before = removes();

    const auto report = value(page.call("trash_delete", id_args("Disco", "1")));
    // The content is small enough for one chunk with one fragment, which is why a single backend
    // removal is expected.
    EXPECT_EQ(report["chunks_removed"], 1);
    EXPECT_EQ(report["fragments_removed"], 1);
    EXPECT_GT(report["bytes_freed"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(removes(), removes_before + 1);
    EXPECT_EQ(stored_trash("Disco"),
              (std::vector<std::tuple<u128, std::string, std::uint64_t>>{{2, "/b.txt", 200}}));
    // Restoring the other entry after the deletion shows that it is still whole; with "/c.txt"
    // that makes two files.
    EXPECT_EQ(page.call("trash_restore", restore_args("Disco", "2", false)), R"("/b.txt")");
    EXPECT_EQ(tree_of("Disco").size(), 2u);
}

TEST_F(TrashCommandsTest, EmptyingReleasesEveryEntryAndAnEmptyTrashIsStillReleasedAndStored) {
    create_disk("Disco");
    write_tree("Disco", {{"/a.txt", "alfa"}, {"/Foto/b.jpg", "beta"}, {"/c.txt", "gamma"}});
    trash("Disco", {{"/a.txt", 100}, {"/Foto", 200}});
    const auto removes_before = removes();

    const auto report = value(page.call("trash_empty", disk_args("Disco")));
    // "/Foto" is one entry, but its file's chunk is released with it: one from "/a.txt", one from
    // "/Foto/b.jpg". The file outside the trash is not counted.
    EXPECT_EQ(report["chunks_removed"], 2);
    EXPECT_EQ(report["fragments_removed"], 2);
    EXPECT_EQ(removes(), removes_before + 2);
    EXPECT_TRUE(stored_trash("Disco").empty());
    EXPECT_EQ(tree_of("Disco").size(), 1u);

    EXPECT_EQ(page.call("trash_empty", disk_args("Disco")),
              R"({"chunks_removed":0,"fragments_removed":0,"bytes_freed":0,"nodes_removed":0})");
    // An answer of zeros cannot show whether a save took place. Refusing writes does: the command
    // fails only if it tries to store. The flag is reset right after the call so that later saves
    // work.
    store->refusing = true;
    const Answer refused = page.call("trash_empty", disk_args("Disco"));
    store->refusing = false;
    EXPECT_NE(refused.text.find("scrittura rifiutata"), std::string::npos)
        << "an empty trash is stored all the same: " << refused.text;
}

TEST_F(TrashCommandsTest, AStoreFailingInTheReleaseLeavesTheEntriesStoredWithTheirFragments) {
    const nlohmann::json calls[][2] = {
        {"trash_delete", id_args("Disco", "1")},
        {"trash_empty", disk_args("Disco")},
        {"trash_clean_technical", clean_args("Disco", false)},
    };
    create_disk("Disco");
    // The name is one the technical clean-up selects, so all three commands have the same entry to
    // release.
    write_tree("Disco", {{"/~$lettera.docx", "contenuto"}});
    trash("Disco", {{"/~$lettera.docx", 100}});
    const auto before = stored_state("Disco");
    const auto removes_before = removes();
    for (const auto& [command, args] : calls) {
        store->refusing = true;
        const Answer refused = page.call(command.get<std::string>(), args);
        store->refusing = false;
        EXPECT_FALSE(refused.ok) << command;
        EXPECT_NE(refused.text.find("scrittura rifiutata"), std::string::npos) << refused.text;
        // No fragment may go before the new state is stored. In the other order a failed save
        // would leave an entry whose data is already gone.
        EXPECT_EQ(removes(), removes_before) << command;
        EXPECT_EQ(stored_state("Disco"), before) << command;
    }
    // With the store accepting writes again, the same entry can be deleted and still has its chunk
    // to release.
    EXPECT_EQ(value(page.call("trash_delete", id_args("Disco", "1")))["chunks_removed"], 1);
}

TEST_F(TrashCommandsTest, TheTechnicalCleanUpReportsThenRemovesExactlyTheLeftovers) {
    create_disk("Disco");
    EXPECT_EQ(page.call("trash_clean_technical", clean_args("Disco", true)),
              R"({"items":[],"bytes":0,"freed":null})");
    write_tree("Disco",
               {{"/Documenti/~$lettera.docx", "x1"}, {"/a.txt", "alfa"}, {"/b.txt", "beta"}});
    write_empty_file("Disco", "/note.txt");
    // Four entries with equal times, so they are listed in stored order, 1 to 4.
    trash(
        "Disco",
        {{"/Documenti/~$lettera.docx", 100}, {"/note.txt", 100}, {"/a.txt", 100}, {"/b.txt", 100}});
    // Takes the path of entry 3 again, which is what makes that entry a leftover. "/b.txt" has an
    // ordinary name, some content and a free path, so no reason applies to it.
    write_tree("Disco", {{"/a.txt", "nuova"}});
    // Each item has its own reason. The sizes are those of the trashed contents, 2 + 0 + 4 = 6.
    // The text stops after the comma because both runs share it and differ only in "freed".
    const std::string items =
        R"({"items":[{"id":"1","original_path":"/Documenti/~$lettera.docx","reason":"nome_tecnico","size":2},)"
        R"({"id":"2","original_path":"/note.txt","reason":"vuoto","size":0},)"
        R"({"id":"3","original_path":"/a.txt","reason":"percorso_rioccupato","size":4}],"bytes":6,)";
    const auto before = stored_state("Disco");

    EXPECT_EQ(page.call("trash_clean_technical", clean_args("Disco", true)),
              items + R"("freed":null})");
    // The dry run stores nothing, so the real run starts from the same state and must report the
    // same items.
    EXPECT_EQ(stored_state("Disco"), before);

    const auto removes_before = removes();
    const Answer cleaned = page.call("trash_clean_technical", clean_args("Disco", false));
    ASSERT_TRUE(cleaned.ok) << cleaned.text;
    // Only the shared beginning is compared as text; the report in "freed" is checked field by
    // field below.
    EXPECT_EQ(cleaned.text.substr(0, items.size()), items);
    const auto freed = value(cleaned)["freed"];
    // Three entries go but only two chunks, as the empty file has none.
    EXPECT_EQ(freed["chunks_removed"], 2);
    EXPECT_EQ(removes(), removes_before + 2);
    EXPECT_EQ(stored_trash("Disco"),
              (std::vector<std::tuple<u128, std::string, std::uint64_t>>{{4, "/b.txt", 100}}));
    // A second run finds no items: the clean-up left no leftovers, and the ordinary entry is still
    // not one.
    EXPECT_EQ(value(page.call("trash_clean_technical", clean_args("Disco", false)))["items"],
              nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace velmora::commands::trash_commands_test
