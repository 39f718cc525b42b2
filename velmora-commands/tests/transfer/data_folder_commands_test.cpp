// The data folder's commands over the real WebSocket: the folder shown and picked, and the
// switch to another folder with and without moving the data space.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/transfer/space_dir_move.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/file_size_cut.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "dialog_page.hpp"
#include "folder_tree.hpp"

namespace velmora::commands::data_folder_commands_test {
namespace {

using testing::DialogPage;
namespace fs = std::filesystem;

using testing::tree_of;
using testing::write_file;

// The entries that make up a space, keyed by path relative to its folder, in the same form tree_of
// returns so the two compare directly. The content "/" marks a folder, anything else is a file's
// text. disks/vuota is an empty folder, so a move that carried files alone would be noticed.
const std::map<std::string, std::string> kSpaceEntries{
    {"account", "conto"},          {"account.bak", "copia"}, {"catalog", "catalogo"},
    {"dimensioni", "misure"},      {"disks", "/"},           {"disks/ab12", "/"},
    {"disks/ab12/state", "stato"}, {"disks/vuota", "/"}};

// Adds the space's entries to whatever the folder already holds. The map is sorted, so a folder
// comes before what lies in it: disks, disks/ab12, then disks/ab12/state.
void write_space(const fs::path& folder) {
    for (const auto& [name, content] : kSpaceEntries) {
        if (content == "/") {
            fs::create_directories(folder / name);
        } else {
            write_file(folder / name, content);
        }
    }
}

// The union of two trees. insert keeps an entry that is already there, so on a shared name the
// content in `tree` wins over the one in `more`.
std::map<std::string, std::string> with(std::map<std::string, std::string> tree,
                                        const std::map<std::string, std::string>& more) {
    tree.insert(more.begin(), more.end());
    return tree;
}

// The session starts out with "dati" as its data folder, but the folder is not made on disk: each
// test writes what it needs there. The state is built on the temporary folder and the page on the
// state, so the members must stay declared in that order; they are destroyed in reverse, the page
// first.
class DataFolderCommandsTest : public ::testing::Test {
  protected:
    DataFolderCommandsTest() { state->session.session.space_dir = old_folder(); }

    [[nodiscard]] fs::path old_folder() const { return folder.path() / "dati"; }

    // set_space_dir on `path` as the folder dialog issued it.
    testing::Answer switch_to(const fs::path& path, bool move_data) {
        // set_space_dir accepts only a path that was issued before, so without this step each
        // switch would end in "Percorso non valido."
        state->issued_paths->issue(path.string());
        return page.call("set_space_dir", {{"path", path.string()}, {"moveData", move_data}});
    }

    // Read back from the configuration file rather than from the session, so a switch that changed
    // only the memory would not pass.
    [[nodiscard]] std::string stored_space_dir() const {
        return app::load_config(state->config_path).space_dir;
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
};

TEST_F(DataFolderCommandsTest, SpaceDirIsTheSessionsFolder) {
    EXPECT_EQ(page.call("space_dir"), nlohmann::json(old_folder().string()).dump());
}

TEST_F(DataFolderCommandsTest, PickSpaceDirStartsInTheDataFolderAndIssuesTheChoice) {
    // Two replies for two calls: the first dialog gets a path, the second is cancelled, which the
    // command answers as null.
    page.answer_dialogs({"/altrove/dati", std::nullopt});
    EXPECT_EQ(page.call("pick_space_dir"), "\"/altrove/dati\"");
    EXPECT_EQ(page.call("pick_space_dir"), "null");

    ASSERT_EQ(page.dialogs().size(), 2u);
    EXPECT_EQ(page.dialogs()[0].event, "__folder_dialog");
    EXPECT_EQ(page.dialogs()[0].payload,
              (nlohmann::json{{"title", "Scegli la cartella dello spazio dati Velmora"},
                              {"folder", old_folder().string()}}));
    EXPECT_TRUE(state->issued_paths->issued("/altrove/dati"));
    // An issued path is matched by its exact text: the same folder with a trailing slash does not
    // count as issued.
    EXPECT_FALSE(state->issued_paths->issued("/altrove/dati/"));
}

// With no data folder in the session the dialog's start folder is a JSON null, not an empty
// string. No reply is preset, so the dialog is cancelled and the command answers null.
TEST(DataFolderCommandsNoFolderTest, PickSpaceDirWithoutAFolderNamesNoStart) {
    storage::testing::TempFolder folder;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
    EXPECT_EQ(page.call("pick_space_dir"), "null");
    ASSERT_EQ(page.dialogs().size(), 1u);
    EXPECT_EQ(page.dialogs()[0].payload.at("folder"), nullptr);
}

// What the chosen folder is before the switch: there but empty, holding a file of the user's,
// already a space, not there at all, or the current data folder itself.
enum class Target : std::uint8_t { Empty, Foreign, Space, Missing, Same };

struct SwitchCase {
    bool move_data;
    bool old_is_space;
    Target target;
    bool moves;  // the space's entries go from the old folder to the new one
};

class SetSpaceDirTableTest : public DataFolderCommandsTest,
                             public ::testing::WithParamInterface<SwitchCase> {};

// Runs one switch per row and compares both folders with their state before it. Every row must
// succeed and leave the new folder in use; only where the entries end up differs.
TEST_P(SetSpaceDirTableTest, MovesOnlyASpaceIntoAFolderWithoutOne) {
    const SwitchCase row = GetParam();
    const std::map<std::string, std::string> foreign{{"altro.txt", "mio"}};
    // Not one of the space's entries, so it must stay behind even when the space moves. It also
    // makes the old folder exist in the rows where it holds no space.
    write_file(old_folder() / "note.txt", "resta");
    if (row.old_is_space) write_space(old_folder());
    fs::path target = folder.path() / "nuova";
    std::map<std::string, std::string> target_before;
    switch (row.target) {
        case Target::Empty:
            fs::create_directories(target);
            break;
        case Target::Foreign:
            write_file(target / "altro.txt", "mio");
            break;
        case Target::Space:
            // The contents differ from those in kSpaceEntries, so an overwrite of the space
            // already there would show in the comparison.
            write_file(target / "catalog", "suo");
            write_file(target / "account", "suo conto");
            break;
        case Target::Missing:
            // Two levels are missing, so the command has to make the parent as well.
            target = folder.path() / "non" / "ancora";
            break;
        case Target::Same:
            target = old_folder();
            break;
    }
    // Taken after the target is prepared and before the switch; both snapshots are what the checks
    // below measure against.
    target_before = tree_of(target);
    const auto old_before = tree_of(old_folder());

    ASSERT_EQ(switch_to(target, row.move_data), "null");

    EXPECT_EQ(stored_space_dir(), target.string());
    EXPECT_EQ(state->session.session.space_dir, target);
    // The stores must be open on the new folder in every row, also when nothing was moved.
    EXPECT_TRUE(state->session.session.local_backend);
    EXPECT_TRUE(state->session.session.local_store);
    if (row.target == Target::Same) {
        EXPECT_EQ(tree_of(target), old_before);
    } else if (row.moves) {
        EXPECT_EQ(tree_of(target), with(target_before, kSpaceEntries));
        EXPECT_EQ(tree_of(old_folder()),
                  (std::map<std::string, std::string>{{"note.txt", "resta"}}));
    } else {
        EXPECT_EQ(tree_of(target), target_before);
        EXPECT_EQ(tree_of(old_folder()), old_before);
    }
    // Matters most for a missing target without a move: the trees alone would not tell an absent
    // folder from an empty one.
    EXPECT_TRUE(fs::is_directory(target));
}

// All 2 × 2 × 5 = 20 combinations. The entries move in just three of them: a move is asked for,
// the old folder is a space, and the target is Empty, Foreign or Missing.
std::vector<SwitchCase> switch_cases() {
    std::vector<SwitchCase> cases;
    for (const bool move_data : {true, false}) {
        for (const bool old_is_space : {true, false}) {
            for (const Target target :
                 {Target::Empty, Target::Foreign, Target::Space, Target::Missing, Target::Same}) {
                // The current folder chosen again is a space exactly when the old one is, since
                // they are the same folder.
                const bool new_is_space =
                    target == Target::Space || (target == Target::Same && old_is_space);
                cases.push_back(
                    {move_data, old_is_space, target, move_data && old_is_space && !new_is_space});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, SetSpaceDirTableTest,
                         ::testing::ValuesIn(switch_cases()));

TEST_F(DataFolderCommandsTest, AFailedCopyOrSaveLeavesTheOldFolderInUseAndNoCopies) {
    write_space(old_folder());
    const auto old_before = tree_of(old_folder());
    const fs::path target = folder.path() / "nuova";

    // "catalog" cannot be copied: a folder holding a FIFO, which a file copy refuses.
    fs::remove(old_folder() / "catalog");
    // The name stays one of the space's entries, so the move still tries to copy it and fails on
    // the FIFO inside.
    fs::create_directories(old_folder() / "catalog");
    ASSERT_EQ(::mkfifo((old_folder() / "catalog" / "coda").c_str(), 0600), 0);
    const auto failed_copy = switch_to(target, true);
    EXPECT_FALSE(failed_copy.ok) << failed_copy.text;
    // Only the closing bracket of the system error's text is checked, not which error it was.
    EXPECT_TRUE(failed_copy.text.ends_with(")")) << failed_copy.text;
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{})) << "no copies stay";
    EXPECT_EQ(state->session.session.space_dir, old_folder());
    // Puts the old folder back as it was, so the second failure starts from the same tree and can
    // be checked against old_before.
    fs::remove_all(old_folder() / "catalog");
    write_file(old_folder() / "catalog", "catalogo");
    ASSERT_EQ(tree_of(old_folder()), old_before);

    // The configuration cannot be written: its folder is a file.
    write_file(folder.path() / "bloccata", "");
    state->config_path = folder.path() / "bloccata" / "config.json";
    // Here the entries can all be copied and it is the save that fails. The old folder must still
    // be whole at that point, so its entries may be removed only after the configuration is
    // written.
    const auto failed_save = switch_to(target, true);
    EXPECT_EQ(failed_save, testing::failed("Not a directory (os error 20)"));
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{}));
    EXPECT_EQ(tree_of(old_folder()), old_before);
    EXPECT_EQ(state->session.session.space_dir, old_folder());
}

// A move killed in the middle of its copy: the new folder holds part of the space. Choosing it
// again is offered and makes the move anew, or, without moving, starts an empty space there;
// the old folder keeps everything until a move has finished.
TEST_F(DataFolderCommandsTest, AMoveACrashCutIsOfferedAgainAndItsPartialCopyIsNeverTheSpace) {
    // Each round has its own pair of folders, so what the first leaves behind cannot affect the
    // second.
    for (const bool move_data : {true, false}) {
        SCOPED_TRACE(move_data ? "moved again" : "not moved");
        const fs::path old = folder.path() / (move_data ? "dati" : "dati-2");
        const fs::path target = folder.path() / (move_data ? "nuova" : "nuova-2");
        state->session.session.space_dir = old;
        write_space(old);
        write_file(old / "dischi_incompleti", "incompleti");
        // 64 KiB against the 4096-byte limit below: the other files are a few bytes long and get
        // through, and the copy is cut while writing this one.
        write_file(old / "disks" / "ab12" / "frammento", std::string(64 * 1024, 'f'));
        const auto space = tree_of(old);
        fs::create_directories(target);  // as the command makes it before the move
        ASSERT_TRUE(
            storage::testing::cut_at_file_size(4096, [&] { (void)move_space_dir(old, target); }));
        ASSERT_TRUE(fs::exists(target / "account")) << "the crash came after the first copies";

        // The target holds an account file by now, yet it must be reported as empty: a partial
        // copy is not taken for a space.
        EXPECT_EQ(page.call("space_dir_status", {{"path", target.string()}}), "\"empty\"");
        ASSERT_EQ(switch_to(target, move_data), "null");
        EXPECT_EQ(stored_space_dir(), target.string());
        if (move_data) {
            EXPECT_EQ(tree_of(target), space);
            EXPECT_EQ(tree_of(old), (std::map<std::string, std::string>{}));
        } else {
            // The leftovers of the cut move are cleared even though no move was asked for.
            EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{}));
            EXPECT_EQ(tree_of(old), space);
        }
    }
}

// The permission bits of `root` and of everything below it, by relative path ("." for root).
std::map<std::string, fs::perms> modes_of(const fs::path& root) {
    // The recursive iterator does not visit the root itself, so it is entered by hand.
    std::map<std::string, fs::perms> modes{{".", fs::status(root).permissions()}};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        modes[fs::relative(entry.path(), root).string()] = entry.status().permissions();
    return modes;
}

constexpr fs::perms kPrivateFolder = fs::perms::owner_all;
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Sets the process's umask to 022 for its lifetime and restores the former one at the end. It
// cannot be copied, as each copy would restore the mask once more.
class PermissiveMask {
  public:
    PermissiveMask() : previous_(::umask(022)) {}
    PermissiveMask(const PermissiveMask&) = delete;
    PermissiveMask& operator=(const PermissiveMask&) = delete;
    ~PermissiveMask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

TEST_F(DataFolderCommandsTest, AMovedSpaceIsReadableByThisUserOnly) {
    // Under a strict mask such as 077 new files would be private anyway and the test would prove
    // nothing.
    const PermissiveMask mask;
    write_space(old_folder());  // folders 0755 and files 0644 under that mask

    // Into a folder made by the move: it and its missing parents too.
    const fs::path made = folder.path() / "non" / "ancora";
    ASSERT_EQ(switch_to(made, true), "null");
    EXPECT_EQ(fs::status(folder.path() / "non").permissions(), kPrivateFolder);
    std::map<std::string, fs::perms> expected;
    for (const auto& [name, content] : kSpaceEntries)
        expected[name] = content == "/" ? kPrivateFolder : kPrivateFile;
    expected["."] = kPrivateFolder;
    EXPECT_EQ(modes_of(made), expected);

    // Into a folder of the user's own: it and its files keep their modes, the space's do not.
    const fs::path own = folder.path() / "mia";
    write_file(own / "altro.txt", "mio");
    // The first switch made `made` the data folder, so this move takes the space from there, not
    // from old_folder().
    ASSERT_EQ(switch_to(own, true), "null");
    expected["."] = fs::status(own).permissions();
    expected["altro.txt"] = fs::status(own / "altro.txt").permissions();
    // Pins the user's file to 0644, which is 0666 without the bits of mask 022, so it was not
    // tightened along with the space.
    ASSERT_EQ(expected["altro.txt"], fs::perms(0644));
    EXPECT_EQ(modes_of(own), expected);
    EXPECT_EQ(tree_of(own), with(kSpaceEntries, {{"altro.txt", "mio"}}));
}

TEST_F(DataFolderCommandsTest, RefusalsComeBeforeAnyChange) {
    write_space(old_folder());
    const auto old_before = tree_of(old_folder());

    EXPECT_EQ(page.call("set_space_dir", {{"path", "/tmp/mai-scelta"}, {"moveData", true}}),
              testing::failed("Percorso non valido."));
    // A target inside the old folder would have the space moved into itself.
    EXPECT_EQ(switch_to(old_folder() / "disks" / "x", true),
              testing::failed("Invalid argument (os error 22)"));
    // account.bak is a file, so the system could not resolve this path; taken as text,
    // dati/account.bak/.. becomes dati, which is allowed as the same folder.
    EXPECT_EQ(switch_to(old_folder() / "account.bak" / "..", true), "null")
        << "the normalised path is the old folder itself";
    EXPECT_EQ(stored_space_dir(), old_folder().string());
    EXPECT_EQ(switch_to(folder.path(), true), testing::failed("Invalid argument (os error 22)"))
        << "a folder holding the old one";

    // The key alone counts as a mounted disk; the handle can be null.
    state->mounts.with([](auto& mounts) { mounts[{"local", "Disco"}] = nullptr; });
    // The message carries a translation key and the Italian text between \x01 marks. The literals
    // are split after a mark because a hex escape takes in all hex digits that follow, and "err"
    // and "Esci" begin with one.
    EXPECT_EQ(switch_to(folder.path() / "nuova", true),
              testing::failed("\x01I18N\x01"
                              "err.smonta_prima.cartella\x01"
                              "Smonta i dischi prima di cambiare cartella."));
    // Cleared so that the next refusal can only come from the open space.
    state->mounts.with([](auto& mounts) { mounts.clear(); });

    // The open space lives in a folder of its own, so opening it leaves the old folder's tree as
    // it was.
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    ASSERT_TRUE(stores) << stores.error();
    state->session.session.local_space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        stores->store, stores->backend);
    EXPECT_EQ(switch_to(folder.path() / "nuova", true),
              testing::failed("\x01I18N\x01"
                              "err.esci_prima.cartella\x01"
                              "Esci prima di cambiare cartella."));
    state->session.session.local_space.reset();

    EXPECT_EQ(tree_of(old_folder()), old_before);
    // Named as target in two refused switches, so the refusal must come before the folder is made.
    EXPECT_FALSE(fs::exists(folder.path() / "nuova"));
    EXPECT_FALSE(fs::exists(old_folder() / "disks" / "x" / "account"));
}

}  // namespace
}  // namespace velmora::commands::data_folder_commands_test
