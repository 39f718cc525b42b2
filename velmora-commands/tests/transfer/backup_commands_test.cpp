// The backup commands over the real WebSocket: dialogs, the written and restored folders, and
// the refusals that leave everything as it was.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <velmora/app/app_state.hpp>
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/session.hpp>
#include <velmora/commands/transfer/backup_archive.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "dialog_page.hpp"
#include "folder_tree.hpp"
#include "transfer_page.hpp"

namespace velmora::commands::backup_commands_test {
namespace {

namespace fs = std::filesystem;
using testing::DialogPage;
using testing::failed;

using testing::tree_of;
using testing::write_file;

// A command's answer is JSON text, so a returned path is compared in its quoted and escaped form.
std::string quoted(const fs::path& path) {
    return nlohmann::json(path.string()).dump();
}

// The failure format is a marker, the key, a \x01 and the Italian text. The literal is broken
// after \x01 because a hex escape takes in every hex digit that follows: unbroken, the "e" of
// "err" would become part of the escape. Texts that begin with "A" or "B" further down need the
// same break.
const std::string kExportRefused =
    "\x01I18N\x01"
    "err.smonta_prima.esporta\x01Smonta i dischi prima di esportare.";

// Whether `holds` comes true within 20 seconds, looked at every 10 ms.
bool eventually(const std::function<bool()>& holds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more after the loop, so a condition that comes true just at the deadline still
    // counts. It also means that the condition must stay true and bear being called again.
    return holds();
}

// Runs the commands against a real AppState whose data folder lies in a temporary one. The state
// starts signed out, with space_dir set directly, and the queued dialog answers stand in for the
// user.
class BackupCommandsTest : public ::testing::Test {
  protected:
    BackupCommandsTest() {
        state->session.session.space_dir = data();
        write_file(data() / "account", "conto");
        write_file(data() / "disks" / "ab12" / "state", "stato");
        fs::create_directories(data() / "disks" / "vuota");
    }

    [[nodiscard]] fs::path data() const { return folder.path() / "dati"; }
    [[nodiscard]] fs::path archive() const { return folder.path() / "velmora-backup.zip"; }

    // Being signed in means here that the session holds a local_space, opened over the given
    // folder with a random key. Tests sign out again by resetting that pointer.
    void sign_in(const fs::path& space_folder) {
        auto stores = storage::open_local_backend(space_folder);
        ASSERT_TRUE(stores) << stores.error();
        state->session.session.local_space =
            app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                            stores->store, stores->backend);
    }
    // Uses a folder outside the data folder, so signing in adds nothing to the tree that is
    // exported and compared.
    void sign_in() { sign_in(folder.path() / "spazio"); }

    // Reads the flag through the gate's own accessor, since the backup sets it from another thread
    // of control.
    [[nodiscard]] bool backup_walking() const {
        return state->backup_gate->with([](const app::BackupGate& gate) { return gate.walking; });
    }

    // The order of these members matters: the state takes its config path from the folder, and the
    // page is built on the state.
    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
};

TEST_F(BackupCommandsTest, ExportThenImportRestoresTheFolderAndSwitchesToIt) {
    sign_in();  // an export works signed in
    // Answers are used up in the order in which the dialogs open, one for each.
    page.answer_dialogs({archive().string()});
    EXPECT_EQ(page.call("export_backup"), quoted(archive()));
    EXPECT_TRUE(fs::exists(archive()));
    // The archive is written under the ".part" name first, and after a success only the final name
    // may remain.
    EXPECT_FALSE(fs::exists(archive().string() + ".part"));
    // An import is refused while signed in, so the session is signed out between the two halves.
    state->session.session.local_space.reset();

    const fs::path restored = folder.path() / "ripristino";
    page.answer_dialogs({archive().string(), restored.string()});
    EXPECT_EQ(page.call("import_backup"), quoted(restored));
    EXPECT_EQ(tree_of(restored), tree_of(data()));
    // A restore does more than unpack: the running session moves to the new folder, its local
    // store is opened, and the choice is saved so that the next start finds it.
    EXPECT_EQ(state->session.session.space_dir, restored);
    EXPECT_TRUE(state->session.session.local_store);
    EXPECT_EQ(app::load_config(state->config_path).space_dir, restored.string());

    ASSERT_EQ(page.dialogs().size(), 3u);
    EXPECT_EQ(page.dialogs()[0].event, "__save_dialog");
    EXPECT_EQ(page.dialogs()[0].payload,
              (nlohmann::json{{"title", "Salva il backup Velmora"},
                              {"name", "velmora-backup.zip"},
                              {"filter", {{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}}}));
    EXPECT_EQ(page.dialogs()[1].event, "__open_dialog");
    EXPECT_EQ(page.dialogs()[1].payload,
              (nlohmann::json{{"title", "Scegli il backup Velmora (.zip)"},
                              {"filter", {{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}}}));
    EXPECT_EQ(page.dialogs()[2].event, "__folder_dialog");
    EXPECT_EQ(page.dialogs()[2].payload,
              (nlohmann::json{{"title", "Cartella vuota dove ripristinare il backup"},
                              {"folder", nullptr}}));
}

TEST_F(BackupCommandsTest, CancelledDialogsAnswerNullAndChangeNothing) {
    // With no answer queued a dialog counts as cancelled, which is answered with null and not with
    // an error.
    EXPECT_EQ(page.call("export_backup"), "null");
    EXPECT_EQ(page.call("import_backup"), "null");
    // The archive is chosen and the folder dialog cancelled. No such archive exists in this test,
    // yet the answer is null: the missing file is not reported before a folder has been picked.
    page.answer_dialogs({archive().string(), std::nullopt});
    EXPECT_EQ(page.call("import_backup"), "null");
    EXPECT_EQ(state->session.session.space_dir, data());
    EXPECT_FALSE(fs::exists(state->config_path));
    // One dialog for the export, one for the first import and two for the second.
    EXPECT_EQ(page.dialogs().size(), 4u);
}

TEST_F(BackupCommandsTest, AFailedExportLeavesNoPartialFile) {
    { std::ofstream grow(data() / "grande", std::ios::binary); }
    fs::resize_file(data() / "grande", (std::uint64_t{4} << 30) + 1);
    page.answer_dialogs({archive().string()});
    EXPECT_EQ(page.call("export_backup"), failed("i/o error: Large file option has not been set"));
    // Both names are checked: the partial copy must be cleared away and the final name must never
    // have been taken.
    EXPECT_FALSE(fs::exists(archive().string() + ".part"));
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(BackupCommandsTest, RefusalsComeBeforeAnyDialog) {
    // A reclaim under way blocks the export just as a mounted disk does, with the same text.
    state->reclaims_active->store(1);
    EXPECT_EQ(page.call("export_backup"), failed(kExportRefused));
    state->reclaims_active->store(0);

    // The presence of the key is enough to count as mounted, so a null mount serves and no real
    // drive is needed.
    state->mounts.with([](auto& mounts) { mounts[{"local", "Disco"}] = nullptr; });
    EXPECT_EQ(page.call("export_backup"), failed(kExportRefused));
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.smonta_prima.importa\x01"
                                                 "Smonta i dischi prima di importare."));
    state->mounts.with([](auto& mounts) { mounts.clear(); });

    // The mounts are cleared before signing in, so each refusal in this test has a single possible
    // cause.
    sign_in();
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.esci_prima.importa\x01"
                                                 "Esci prima di importare un backup."));
    EXPECT_TRUE(page.dialogs().empty());
}

TEST_F(BackupCommandsTest, ARestoreNeedsAnEmptyFolder) {
    page.answer_dialogs({archive().string()});
    ASSERT_EQ(page.call("export_backup"), quoted(archive()));
    const fs::path target = folder.path() / "occupata";
    // A hidden file with no content is enough to make the folder count as occupied.
    write_file(target / ".nascosto", "");
    page.answer_dialogs({archive().string(), target.string()});
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.ripristino.cartella_vuota\x01"
                                                 "Scegli una cartella vuota per il ripristino."));
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{".nascosto", ""}}));
    EXPECT_EQ(state->session.session.space_dir, data());
}

TEST_F(BackupCommandsTest, ChangesToTheDisksAreRefusedWhileTheBackupWalks) {
    // Here the session works directly in the data folder, so the refused commands and the final
    // create_disk concern the very folder being archived.
    sign_in(data());  // the local space is the data folder being archived
    testing::TransferPage pages{state};
    pages.answer_dialogs(archive().string());
    // The backup holds the folder and then waits here for the session, to read the folder's path.
    auto session = state->session.mutex.try_lock();
    ASSERT_TRUE(session);
    // send returns at once with a number, and answer(backup) collects the reply later. A plain
    // call would block here, as the backup cannot finish while this test holds the session.
    const int backup = pages.send("export_backup");
    ASSERT_TRUE(eventually([&] {
        (void)pages.call("stato_operazioni");  // reads, and answers, the save dialog
        return backup_walking();
    }));

    const std::string refused =
        "\x01I18N\x01"
        "err.backup.in_corso\x01"
        "Backup in corso: attendi che finisca, poi riprova.";
    const fs::path elsewhere = folder.path() / "altrove";
    // The successful move further down issues its path first as well, which leaves the running
    // backup as the ground for refusing set_space_dir here.
    state->issued_paths->issue(elsewhere.string());
    // No disk named "Nuovo" exists, yet each command must answer with the backup's refusal: the
    // gate is checked before the disk is looked up.
    const std::vector<std::pair<std::string, nlohmann::json>> changes{
        {"create_disk", {{"name", "Nuovo"}}},
        {"rename_disk",
         {{"name", "Nuovo"}, {"space", "local"}, {"newName", "Altro"}, {"description", nullptr}}},
        {"mount_disk", {{"name", "Nuovo"}, {"drive", "Z:"}, {"space", "local"}}},
        {"verifica_disco", {{"name", "Nuovo"}, {"space", "local"}}},
        {"delete_disk", {{"name", "Nuovo"}, {"space", "local"}}},
        {"set_space_dir", {{"path", elsewhere.string()}, {"moveData", true}}},
    };
    for (const auto& [command, args] : changes)
        EXPECT_EQ(pages.call(command, args), failed(refused)) << command;
    // Taken while the backup is still held up, so this is the tree that both the archive and the
    // untouched folder must match.
    const auto before = tree_of(data());

    // Releases the session mutex, which lets the backup read the folder's path and go on.
    session.reset();
    EXPECT_EQ(pages.answer(backup), quoted(archive()));
    const fs::path restored = folder.path() / "ripristino";
    ASSERT_TRUE(extract_backup_zip(archive(), restored));
    EXPECT_EQ(tree_of(restored), before);
    EXPECT_EQ(tree_of(data()), before);
    EXPECT_FALSE(fs::exists(elsewhere));

    const auto created = pages.call("create_disk", {{"name", "Nuovo"}});
    EXPECT_TRUE(created.ok) << "the folder is free again: " << created.text;
}

// A reclaim resumed while the backup walks waits for it: the archive holds the purged disk's
// files whole and restores, and the reclaim then empties the folder.
TEST_F(BackupCommandsTest, AReclaimResumedWhileTheBackupWalksWaitsForIt) {
    sign_in(data());
    // A fixed id, so that the disk's folder name can be worked out and filled with objects by
    // hand.
    const DiskId purged{{7}};
    const std::string disk_folder = "disks/" + state::disk_id_text(purged) + "/";
    // A second opening of the same folder, used to plant the objects now and to list what the
    // reclaim leaves.
    const auto stores = storage::open_local_backend(data());
    ASSERT_TRUE(stores);
    for (unsigned n = 0; n < 20; ++n) {
        // Room for 32 hex digits and the terminating NUL; n = 10 gives 31 digits "0..." followed
        // by an "a" in the last place, counted as 30 zeros, "0a".
        char name[33];
        std::snprintf(name, sizeof name, "%032x", n);
        ASSERT_TRUE(
            storage::testing::run_task(stores->backend->put(disk_folder + "obj/" + name, {})));
    }
    state::DiskEntry entry;
    entry.id = purged;
    entry.name = "Cancellato";
    entry.backends = {storage::config::Local{}};
    entry.ec = {1, 0};
    entry.reclaiming = 1700000000;
    // Replaces the whole catalog with the one purged disk, whose set reclaiming field makes it the
    // one to resume.
    ASSERT_TRUE(storage::testing::run_task(state::update_disk_catalog(
        state->session.session.local_space->records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            entries = {entry};
            return {};
        })));
    // Taken with the twenty objects in place, so a reclaim that deleted anything before the
    // archive was complete would show up as a difference.
    const auto before = tree_of(data());

    testing::TransferPage pages{state};
    pages.answer_dialogs(archive().string());
    auto session = state->session.mutex.try_lock();  // the backup waits for it while walking
    ASSERT_TRUE(session);
    const int backup = pages.send("export_backup");
    ASSERT_TRUE(eventually([&] {
        (void)pages.call("stato_operazioni");
        return backup_walking();
    }));
    // The reclaim gets a thread and an io_context of its own because it has to wait for the
    // backup. run returns once the coroutine has no work left, so joining the thread means that
    // the reclaim is over.
    std::thread reclaims([this] {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, app::resume_reclaims(state), boost::asio::detached);
        io.run();
    });
    // The session must be released before the join: the reclaim waits for the backup, the backup
    // for the session, and joining first would never end.
    session.reset();
    // EXPECT and not ASSERT, since leaving the test with the thread still unjoined would terminate
    // the program.
    EXPECT_EQ(pages.answer(backup), quoted(archive()));
    reclaims.join();

    const fs::path restored = folder.path() / "ripristino";
    ASSERT_TRUE(extract_backup_zip(archive(), restored));
    EXPECT_EQ(tree_of(restored), before);
    EXPECT_TRUE(storage::testing::run_task(stores->backend->list(disk_folder)).value().empty());
}

// A local disk written while its storage refused writes: the chunks it keeps for the storage lie
// in the data folder, and the backup and the move of the folder carry them.
class RefusedWritesTest : public BackupCommandsTest {
  protected:
    // Points the application folder into the temporary one, apart from the data folder, so that
    // expect_whole_at can later swap it for an empty one.
    RefusedWritesTest() { env.set("LOCALAPPDATA", (folder.path() / "applicazione").string()); }

    // Leaves a signed-in session whose disk "Disco" holds a file the storage never accepted. The
    // store is the real one and only the backend refuses, so the disk's records are written while
    // its content has to be kept back.
    void write_while_refused() {
        auto stores = storage::open_local_backend(data());
        ASSERT_TRUE(stores);
        // Wraps the real backend and makes both kinds of put fail. Other operations have no fault
        // added to them.
        auto refusing = std::make_shared<storage::FaultyBackend>(stores->backend);
        for (auto operation :
             {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId})
            refusing->add_fault(operation,
                                storage::Fault::fail(storage::StorageError::backend("rifiutato")));
        app::Session& session = state->session.session;
        session.user_key = key;
        session.local_store = stores->store;
        session.local_backend = refusing;
        session.local_space = app::open_local_space(session);
        ASSERT_TRUE(
            storage::testing::run_task(engine::create_default_disk(*session.local_space, "Disco")));
        auto disk =
            storage::testing::run_task(engine::open_existing_disk(*session.local_space, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        // Staging succeeds even though the upload is refused, and save_disk_state then records the
        // file. The refusal shows only in the disk's upload_failure.
        ASSERT_TRUE(storage::testing::run_task(
            engine::stage_file_content(*disk, "rifiutato.bin", content, true)));
        ASSERT_TRUE(storage::testing::run_task(engine::save_disk_state(*disk)));
        // Guards the premise: had the upload gone through, the tests built on this would pass
        // without showing anything about kept chunks.
        ASSERT_TRUE(disk->upload_failure) << "the storage refused the content";
    }

    // Read as a computer of its own would, with nothing in this one's application folder.
    void expect_whole_at(const fs::path& space_folder) {
        // From here on the application folder is another one, so chunks kept in the first would
        // not be found.
        env.set("LOCALAPPDATA", (folder.path() / "altro computer").string());
        auto stores = storage::open_local_backend(space_folder);
        ASSERT_TRUE(stores);
        // A fresh session with the same key but an ordinary backend: whatever it reads must come
        // from the folder alone.
        app::Session session;
        session.space_dir = space_folder;
        session.user_key = key;
        session.local_store = stores->store;
        session.local_backend = stores->backend;
        const auto space = app::open_local_space(session);
        const auto disk = storage::testing::run_task(engine::open_existing_disk(*space, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        const auto read =
            storage::testing::run_task(engine::read_file_content(*disk, "rifiutato.bin"));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, content);
    }

    storage::testing::ScopedEnv env;
    // Shared by the writing and the reading session, since the space is opened with the same key
    // both times.
    std::shared_ptr<const crypto::LockedKey> key =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    std::vector<std::uint8_t> content = std::vector<std::uint8_t>(3000, 0x5a);
};

TEST_F(RefusedWritesTest, ABackupRestoresEveryFile) {
    write_while_refused();
    page.answer_dialogs({archive().string()});
    // The export runs signed in and with the storage still refusing, so the kept chunks have to
    // travel as plain files of the data folder.
    ASSERT_EQ(page.call("export_backup"), quoted(archive()));
    const fs::path restored = folder.path() / "ripristino";
    ASSERT_TRUE(extract_backup_zip(archive(), restored));
    expect_whole_at(restored);
}

TEST_F(RefusedWritesTest, AMoveOfTheDataFolderCarriesEveryFile) {
    write_while_refused();
    state->session.session.local_space.reset();  // a move is made signed out
    const fs::path moved = folder.path() / "altrove";
    state->issued_paths->issue(moved.string());
    const auto answer = page.call("set_space_dir", {{"path", moved.string()}, {"moveData", true}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // Nothing of the kept chunks may stay behind in the old folder, which tells a move from a
    // copy.
    EXPECT_FALSE(fs::exists(data() / state::kStagedChunksFolder));
    expect_whole_at(moved);
}

TEST_F(BackupCommandsTest, WhatStartedWhileTheDialogWasOpenIsLookedAtAgain) {
    {
        // A creation or a mount under way.
        const auto change = app::begin_disk_change(*state, "local");
        ASSERT_TRUE(change);
        page.answer_dialogs({archive().string()});
        EXPECT_EQ(page.call("export_backup"),
                  failed("\x01I18N\x01"
                         "err.attendi_prima.esporta\x01"
                         "Attendi la fine delle operazioni sui dischi prima di esportare."));
        // The dialog did open, so this refusal comes from the check made after the user has chosen
        // a destination.
        EXPECT_EQ(page.dialogs().size(), 1u);
    }

    // A disk mounted meanwhile.
    testing::TransferPage pages{state};
    pages.answer_dialogs(archive().string());
    // Holds back the reply to the dialog, which gives the test a moment between the first check
    // and the second in which to mount a disk.
    pages.hold_dialogs();
    const int backup = pages.send("export_backup");
    // Only once the dialog is open has the first check passed; mounting earlier would test the
    // refusal that comes before any dialog.
    ASSERT_TRUE(pages.wait_for_dialog());
    state->mounts.with([](auto& mounts) { mounts[{"local", "Disco"}] = nullptr; });
    pages.release_dialogs();
    EXPECT_EQ(pages.answer(backup), failed(kExportRefused));
    state->mounts.with([](auto& mounts) { mounts.clear(); });

    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_FALSE(fs::exists(archive().string() + ".part"));
    // A refusal at this late point must also leave the gate open, or later disk changes would be
    // turned down.
    EXPECT_FALSE(backup_walking());
}

TEST_F(BackupCommandsTest, ADestinationInsideTheDataFolderIsRefusedWithNothingWritten) {
    // By name the link lies beside the data folder, but a file saved through it lands inside. The
    // destination has to be judged by where it leads and not by its spelling.
    fs::create_directory_symlink(data(), folder.path() / "collegamento");
    const auto before = tree_of(data());
    for (const fs::path& inside : {data() / "dentro.zip", data() / "disks" / "dentro.zip",
                                   folder.path() / "collegamento" / "dentro.zip"}) {
        page.answer_dialogs({inside.string()});
        EXPECT_EQ(page.call("export_backup"),
                  failed("\x01I18N\x01"
                         "err.backup.dentro_cartella\x01"
                         "Salva il backup fuori dalla cartella dello spazio dati."))
            << inside;
        EXPECT_EQ(tree_of(data()), before) << inside;
        EXPECT_FALSE(fs::exists(folder.path() / "dentro.zip"));
    }

    const fs::path beside = folder.path() / "dati.zip";  // its name begins as the folder's does
    page.answer_dialogs({beside.string()});
    // A check that compared the two paths as plain text would take "dati.zip" for something inside
    // "dati" and refuse it.
    EXPECT_EQ(page.call("export_backup"), quoted(beside));
}

constexpr const char* kCutFolder = "VELMORA_TEST_BACKUP_CUT_FOLDER";

// A backup killed while it writes leaves its half copy noted and marked, and the next start
// removes it. The kill comes in a child, a fresh start of this program that finds the test's
// folder through the environment, as soon as the half copy stands.
TEST(BackupCutTest, AKilledBackupsHalfCopyGoesAtTheNextStart) {
    // In this style the child runs the program again and enters this test from the top, so every
    // line before EXPECT_EXIT is executed in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<storage::testing::TempFolder> own_folder;
    storage::testing::ScopedEnv env;
    // Only the parent finds the variable unset and makes the folder. The child inherits the
    // variable and works in the parent's folder, which is how the parent can inspect what the kill
    // left.
    if (std::getenv(kCutFolder) == nullptr) {
        own_folder.emplace();
        env.set(kCutFolder, own_folder->path().string());
    }
    const fs::path folder = std::getenv(kCutFolder);
    const fs::path record = folder / "esportazioni_incomplete";
    const fs::path archive = folder / "velmora-backup.zip";
    const fs::path part = archive.string() + ".part";
    EXPECT_EXIT(
        {
            const fs::path data = folder / "dati";
            write_file(data / "account", "conto");
            std::string noise(1 << 20, '\0');
            std::mt19937 generator(5);
            for (char& byte : noise) byte = static_cast<char>(generator());
            write_file(data / "grande.bin", noise);
            engine::keep_export_record(record);
            const auto state = app::new_app_state(folder / "config.json", app::Session{});
            state->session.session.space_dir = data;
            DialogPage page{state};
            page.answer_dialogs({archive.string()});
            std::atomic<bool> answered = false;
            std::thread killer([&] {
                // Waits until the half copy exists and carries its mark, or until the backup has
                // answered, so the loop ends even if the backup is finished first.
                while (!answered && !(fs::exists(part) && engine::carries_export_mark(part)))
                    std::this_thread::yield();
                // SIGKILL cannot be caught, so no cleanup runs in the child. If the backup was
                // already answered no signal is sent, and the expected death does not happen,
                // which fails the test.
                if (!answered) ::raise(SIGKILL);
            });
            (void)page.call("export_backup");
            answered = true;
            killer.join();
        },
        ::testing::KilledBySignal(SIGKILL), "");

    std::ifstream noted(record, std::ios::binary);
    // The record holds the path of the half copy closed by a NUL, a byte that no path can contain.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(noted), {}), part.string() + '\0');
    ASSERT_TRUE(engine::carries_export_mark(part));
    // Called directly in place of a new start. It has to find the half copy through the record
    // alone, then remove both.
    engine::remove_export_leftovers(record);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace velmora::commands::backup_commands_test
