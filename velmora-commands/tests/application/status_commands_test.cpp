/*
 * Drives the commands behind the status views through a page call: the diagnostic log's size,
 * deletion, opening and stopping, background uploads, folder kinds, the offline notice, session
 * expiry and running reclaims. Each test arranges files, variables or application state directly,
 * calls a command by name, and compares the JSON text or the error that comes back. The upload
 * tests add a local space and put disks straight into the mounts table. The offline mark and the
 * session expiry outlive a single fixture, so the tests that read them reset them first.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/shell/testing/default_program_recorder.hpp>
#include <velmora/state/diag_file.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../unchangeable_path.hpp"

namespace velmora::commands::status_commands_test {
namespace {

using testing::Answer;
using testing::failed;
using namespace std::chrono_literals;

// A successful call whose value is JSON null. Since the answers' equality includes `ok`, an error
// whose text is "null" would not match it.
const Answer kNull{true, "null"};

// Binary mode keeps line endings as they are on disk. A file that is missing reads as an empty
// string, so an empty result alone does not prove that the file exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the next command looks at it.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds the marker, the key, the `errore` argument and the plain text, separated by bytes 0x01;
// `why` goes in twice, as the argument and at the end of the text. The literal is split after
// "\x01" because a hex escape takes every hex digit that follows: joined to "errore", it would
// swallow the "e" and become 0x1e.
std::string log_error(const std::string& key, const std::string& text, const std::string& why) {
    return "\x01I18N\x01" + key +
           "\x01"
           "errore=" +
           why + "\x01" + text + why;
}

std::string cleaning_error(const std::string& why) {
    return log_error("err.log.pulizia", "Impossibile ripulire il log: ", why);
}

std::string opening_error(const std::string& why) {
    return log_error("err.log.apertura", "Impossibile aprire il log: ", why);
}

// Waits up to five seconds for `done`.
bool eventually(const std::function<bool()>& done) {
    // The 500 sleeps of 10 ms make up the five seconds; time spent inside `done`, such as a page
    // call, comes on top.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // A last look, so that a condition met during the final sleep still counts.
    return done();
}

// The program's commands and a page calling them, with the diagnostic log in a folder of its
// own and no default program started.
class StatusCommandsTest : public ::testing::Test {
  protected:
    StatusCommandsTest() {
        // Only the folder is made, so each test starts with neither a live log nor a rotated copy.
        std::filesystem::create_directories(log_folder());
        env.set("VELMORA_DIAG_FILE", log().string());
        env.set("LOCALAPPDATA", (folder.path() / "dati").string());
        state->open_with_default_program = opened.opener();
    }
    ~StatusCommandsTest() override {
        // Runs before the members are destroyed, so the table lets go of its disks while the
        // temporary folder is still there.
        state->mounts.with([](auto& mounts) { mounts.clear(); });
        // The session state belongs to the process and not to `state`; an expiry set by one test
        // would otherwise reach the next.
        storage::reset_session_state();
    }

    std::filesystem::path log_folder() const { return folder.path() / "log"; }
    std::filesystem::path log() const { return log_folder() / "diag.log"; }
    std::filesystem::path rotated() const { return state::rotated_log_path(log()); }

    // The order of declaration matters: `state` is built from the folder's path and `page` from
    // `state`. Destruction goes the other way, so the page and its run end first and the folder
    // goes last.
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    shell::testing::DefaultProgramRecorder opened;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::CommandPage page{state};
};

TEST_F(StatusCommandsTest, DeletingTheLogAnswersTheBytesItsFilesHeld) {
    // An absent optional means that the file is not written at all, which differs from an empty
    // file.
    struct Case {
        const char* name;
        std::optional<std::string> live;
        std::optional<std::string> previous;
        std::uint64_t bytes;
    };
    // The cases share one folder, so each must leave it without logs. If the 10 bytes of "the live
    // log" stayed behind, the next case would count 17 instead of 7.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, 0},
        {"the live log", std::string(10, 'a'), std::nullopt, 10},
        {"the rotated copy", std::nullopt, std::string(7, 'b'), 7},
        {"both", std::string(10, 'a'), std::string(20, 'b'), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.live) write_file(log(), *c.live);
        if (c.previous) write_file(rotated(), *c.previous);
        // The size covers both files: in the last case 10 live bytes and 20 rotated ones give 30,
        // and the deletion below must answer the same sum.
        EXPECT_EQ(page.call("log_verboso_stato"),
                  R"({"attivo":false,"byte":)" + std::to_string(c.bytes) + "}");
        EXPECT_EQ(page.call("elimina_log_diagnostico"), std::to_string(c.bytes));
        EXPECT_FALSE(std::filesystem::exists(log()));
        EXPECT_FALSE(std::filesystem::exists(rotated()));
        EXPECT_EQ(page.call("log_verboso_stato"), R"({"attivo":false,"byte":0})");
    }
}

TEST_F(StatusCommandsTest, ALogThatCannotBeDeletedIsEmptiedAndOneThatCannotBeEmptiedIsRefused) {
    write_file(log(), std::string(12, 'a'));
    write_file(rotated(), std::string(5, 'b'));
    {
        // Entries of an unchangeable folder cannot be removed, but the files in it can still be
        // written. The command therefore empties them and still answers what they held, 12 + 5 =
        // 17.
        const testing::UnchangeablePath locked(log_folder());
        if (!locked.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
        EXPECT_EQ(page.call("elimina_log_diagnostico"), "17");
        EXPECT_EQ(read_file(log()), "");
        EXPECT_EQ(read_file(rotated()), "");

        // Only the rotated copy gets content again; it must be written before the next line makes
        // it unchangeable too.
        write_file(rotated(), std::string(5, 'b'));
        const testing::UnchangeablePath fixed(rotated());
        // With the folder locked and the file fixed, neither deleting nor emptying can work, so
        // the system's reason comes back and the five bytes stay.
        EXPECT_EQ(page.call("elimina_log_diagnostico"),
                  failed(cleaning_error(fixed.expected_error())));
        EXPECT_EQ(read_file(rotated()), std::string(5, 'b'));
    }
}

TEST_F(StatusCommandsTest, OpeningTheLogCreatesItThenFallsBackToItsFolder) {
    const std::string path = log().string();
    EXPECT_EQ(page.call("open_diag_log"), nlohmann::json(path).dump());
    // The log did not exist before the call; it is made empty so that there is something to open.
    EXPECT_EQ(read_file(log()), "");
    EXPECT_EQ(opened.targets(), (std::vector<std::string>{path}));

    write_file(log(), "[timing] riga\n");
    // Only the start on the log itself fails. The recorder lists failed attempts too, hence the
    // log's path twice, once for each call, and then the folder. The answer remains the log's path
    // even though the folder was opened.
    opened.fail_next(1, "nessun programma per i file .log");
    EXPECT_EQ(page.call("open_diag_log"), nlohmann::json(path).dump());
    EXPECT_EQ(opened.targets(), (std::vector<std::string>{path, path, log_folder().string()}));
    EXPECT_EQ(read_file(log()), "[timing] riga\n");

    // Two failures are needed to reach the error: one for the log and one for the fallback to its
    // folder.
    opened.fail_next(2, "nessun programma");
    EXPECT_EQ(page.call("open_diag_log"), failed(opening_error("nessun programma")));
}

TEST_F(StatusCommandsTest, OpeningMakesTheLogsMissingFoldersOrSaysWhyTheLogCannotBeMade) {
    // Neither "nuova" nor "cartella" exists yet, so the command has to make both before the file.
    const auto deeper = folder.path() / "nuova" / "cartella" / "diag.log";
    env.set("VELMORA_DIAG_FILE", deeper.string());
    EXPECT_EQ(page.call("open_diag_log"), nlohmann::json(deeper.string()).dump());
    EXPECT_TRUE(std::filesystem::is_regular_file(deeper));

    // Back to the folder that already exists, now locked: the failure comes while creating the
    // file, and carries a key of its own rather than the opening one.
    env.set("VELMORA_DIAG_FILE", log().string());
    const testing::UnchangeablePath locked(log_folder());
    if (!locked.made()) GTEST_SKIP() << "the folder cannot be made unchangeable here";
    EXPECT_EQ(page.call("open_diag_log"),
              failed(log_error("err.log.creazione",
                               "Impossibile creare il log: ", locked.expected_error())));
}

TEST_F(StatusCommandsTest, AFolderOrALinkAtTheLogsPathIsNeitherOpenedNorDeleted) {
    const auto target = folder.path() / "altro.txt";
    const std::string kept = "non toccare";
    struct Case {
        const char* name;
        std::function<void()> place;
        bool live;  // the odd entry is the live log (else the rotated copy, the live one missing)
    };
    const Case cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(log()); }, true},
        {"a link", [&] { std::filesystem::create_symlink(target, log()); }, true},
        {"a link to a folder", [&] { std::filesystem::create_directory_symlink("/", log()); },
         true},
        {"a rotated link", [&] { std::filesystem::create_symlink(target, rotated()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is written afresh for each case, so the later comparison shows whether this
        // case's calls changed it.
        write_file(target, kept);
        c.place();
        // A link counts as zero bytes although its target holds 11, so the size is not read
        // through the link.
        EXPECT_EQ(page.call("log_verboso_stato"), R"({"attivo":false,"byte":0})");
        // For the rotated link the live path is simply missing, and opening would create a log
        // there and start a program, which the check on `opened` below would then see.
        if (c.live) {
            EXPECT_EQ(page.call("open_diag_log"), failed(opening_error("non è un file normale")));
        }
        EXPECT_EQ(page.call("elimina_log_diagnostico"),
                  failed(cleaning_error("non è un file normale")));
        EXPECT_EQ(read_file(target), kept);
        // `symlink_status` looks at the entry itself; a plain `exists` on a link would answer for
        // its target.
        EXPECT_TRUE(
            std::filesystem::exists(std::filesystem::symlink_status(c.live ? log() : rotated())));
        EXPECT_TRUE(opened.targets().empty());
        // Removes the link and not what it points to, freeing the path for the next case.
        std::filesystem::remove(c.live ? log() : rotated());
    }
}

// Stopping the verbose log is for the whole run, so it happens in a process of its own.
using StatusCommandsDeathTest = StatusCommandsTest;

// The 49 bytes are the closing "[timing]" line, 48 characters and a newline, which the stop itself
// writes. The size was 0 before, so turning the log on through the variable had written nothing
// yet.
TEST_F(StatusCommandsDeathTest, StoppingTheVerboseLogTurnsItOffDespiteTheVariable) {
    // The threadsafe style runs the test binary again for the child. A plain fork would carry over
    // only the calling thread, without those that serve the page.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            env.set("VELMORA_DBG_LOG", "1");
            std::string seen = page.call("log_verboso_stato").text + "\n";
            seen += page.call("log_verboso_ferma").text + "\n";
            seen += page.call("log_verboso_stato").text + "\n";
            std::fputs((seen + read_file(log())).c_str(), stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^\\{\"attivo\":true,\"byte\":0\\}\n"
        "null\n"
        "\\{\"attivo\":false,\"byte\":49\\}\n"
        "\\[timing\\] log verboso fermato dall'utente \\(BK-24\\)\n$");
}

// A local space over a real local back end, for disks held by the mount without a drive.
class UploadStatusTest : public StatusCommandsTest {
  protected:
    // The space stays in the fixture and is not put into the session; the disks are reached
    // through the mounts table.
    UploadStatusTest() {
        auto stores = storage::open_local_backend(folder.path() / "spazio");
        EXPECT_TRUE(stores) << stores.error();
        space =
            app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                            stores->store, stores->backend);
    }

    // A disk in the mounted-disks table as a background session: no drive, its worker
    // draining what is pending, then finalising.
    std::shared_ptr<mount::MountHandle> hold_in_background(const std::string& name) {
        auto disk = storage::testing::run_task(engine::open_disk(*space, name));
        EXPECT_TRUE(disk);
        // The opened disk moves into the session. The table and the caller then share the handle,
        // so a test must drop its own copy before pruning can release the disk.
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        state->mounts.with([&](auto& mounts) { mounts[app::disk_key("local", name)] = handle; });
        return handle;
    }

    // Looks in the table directly, because an `upload_status` call can itself prune the entries
    // being checked.
    bool in_table(const std::string& name) {
        return state->mounts.with(
            [&](auto& mounts) { return mounts.contains(app::disk_key("local", name)); });
    }

    Answer upload_status(const std::string& name, const std::string& space_text = "local") {
        return page.call("upload_status", {{"name", name}, {"space", space_text}});
    }

    std::shared_ptr<engine::Space> space;
};

// The test thread keeps the disk's lock during the calls. A status that waited for it would never
// answer, and the page would give up after its five seconds. The rate is divided by 1024 and
// rounded down: 2047 gives 1, 2048 gives 2.
TEST_F(UploadStatusTest, ADiskClosingInTheBackgroundShowsItsCountsWithoutWaitingForItsLock) {
    EXPECT_EQ(upload_status("Assente"), kNull);
    auto handle = hold_in_background("Disco");
    // Held, the lock keeps the worker from finalising, and the count comes from the cache.
    std::lock_guard held(handle->fs->mutex);
    handle->pending_cache->store(7);
    const std::pair<std::uint64_t, std::uint64_t> rates[] = {
        {0, 0}, {1023, 0}, {2047, 1}, {2048, 2}, {10 * 1024 * 1024, 10 * 1024}};
    for (const auto& [rate, kbps] : rates) {
        handle->upload_rate->store(rate);
        EXPECT_EQ(upload_status("Disco"),
                  R"({"pending":7,"closing":true,"kbps":)" + std::to_string(kbps) +
                      R"(,"errore":null,"non_salvati":0,"files":0,"dirs":0,)"
                      R"("logical_bytes":0,"physical_bytes":0})");
    }
    // The table's key joins space and name, and letter case counts: neither "cloud" with the same
    // name nor "disco" finds the disk.
    EXPECT_EQ(upload_status("Disco", "cloud"), kNull);
    EXPECT_EQ(upload_status("disco"), kNull);
}

TEST_F(UploadStatusTest, AFinalisedDiskIsPrunedAndReleasedOffTheMainThread) {
    // The second disk's release has to wait for its fs lock, held here: marked finalised, it is
    // pruned like the first, and only a release away from the main thread lets the answer come.
    auto kept = hold_in_background("Tenuto");
    // Copies of the file system and the stop flag outlive the handle, so the release can be
    // followed after the handle has gone.
    const mount::SharedFsHandle kept_fs = kept->fs;
    const mount::SharedFlag kept_stopped = kept->stop;
    std::unique_lock held(kept_fs->mutex);
    auto finished = hold_in_background("Finito");
    // Nothing is pending on this disk, so its own worker reaches the finalised state without help.
    ASSERT_TRUE(eventually([&] { return finished->finalized->load(); }));
    const std::weak_ptr<mount::MountHandle> released = finished;
    const std::weak_ptr<mount::MountHandle> blocked = kept;
    // With the test's strong references dropped, the table's entry is what the test leaves holding
    // each handle; the weak pointers watch without keeping it alive.
    finished.reset();
    kept->finalized->store(true);
    kept.reset();

    // One call prunes every finalised entry: "Tenuto" leaves the table too, although only "Finito"
    // was asked for.
    EXPECT_EQ(upload_status("Finito"), kNull);
    EXPECT_FALSE(in_table("Finito"));
    EXPECT_FALSE(in_table("Tenuto"));
    EXPECT_EQ(upload_status("Tenuto"), kNull);
    // A weak pointer expires when the last strong reference goes, before the destructor has
    // finished. Expiry therefore does not mean that the release is complete, and the flag below is
    // still unset.
    EXPECT_TRUE(eventually([&] { return released.expired() && blocked.expired(); }));
    EXPECT_FALSE(kept_stopped->load());  // its release waits for the lock
    held.unlock();
    // A count of one means that only `kept_fs` is left, so the handle and its worker have both let
    // go.
    EXPECT_TRUE(eventually([&] { return kept_fs.use_count() == 1; }));
    EXPECT_TRUE(kept_stopped->load());
}

TEST_F(StatusCommandsTest, AFolderIsAVelmoraSpaceForeignOrEmpty) {
    const auto at = [&](const std::string& name) { return (folder.path() / name).string(); };
    std::filesystem::create_directories(folder.path() / "spazio" / "disks");
    std::filesystem::create_directories(folder.path() / "vuota");
    std::filesystem::create_directories(folder.path() / "altro" / "x");
    std::filesystem::create_directories(folder.path() / "finto");
    std::ofstream(folder.path() / "finto" / "disks") << "un file";
    std::ofstream(folder.path() / "unfile.txt") << "testo";
    // A path that is missing and a plain file count as empty, like a folder with nothing in it. A
    // folder is a space only if its "disks" entry is itself a folder; in "finto" it is a file, so
    // the answer is foreign.
    const std::pair<std::string, std::string> cases[] = {
        {at("manca"), R"("empty")"},      {at("vuota"), R"("empty")"},
        {at("unfile.txt"), R"("empty")"}, {at("spazio"), R"("velmora")"},
        {at("altro"), R"("foreign")"},    {at("finto"), R"("foreign")"},
    };
    for (const auto& [path, answer] : cases) {
        EXPECT_EQ(page.call("space_dir_status", {{"path", path}}), answer) << path;
    }
}

TEST_F(StatusCommandsTest, TheOfflineNoticeIsToldOnce) {
    (void)engine::take_went_offline();
    EXPECT_EQ(page.call("offline_notice"), "false");
    // Noted twice but told once: the mark is a flag and not a counter, and reading it clears it.
    engine::note_went_offline();
    engine::note_went_offline();
    EXPECT_EQ(page.call("offline_notice"), "true");
    EXPECT_EQ(page.call("offline_notice"), "false");
}

TEST_F(StatusCommandsTest, TheSessionStateTellsExpiryAndItsTime) {
    storage::reset_session_state();
    EXPECT_EQ(page.call("sessione_stato"), R"({"scaduta":false,"scade_epoch":null})");
    storage::set_session_expiry(1767225600);
    EXPECT_EQ(page.call("sessione_stato"), R"({"scaduta":false,"scade_epoch":1767225600})");
    // Marking the session as expired leaves the known time in place; the two fields are
    // independent.
    storage::mark_session_expired();
    EXPECT_EQ(page.call("sessione_stato"), R"({"scaduta":true,"scade_epoch":1767225600})");
}

TEST_F(StatusCommandsTest, ReclaimsAreCountedWhileTheyRun) {
    EXPECT_EQ(page.call("reclaim_active"), "0");
    auto storage =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("local"));
    // The delay holds the reclaim at its removal step for 1.5 s, long enough for a poll every 10
    // ms to see the count at 1.
    storage->add_fault(storage::BackendOperation::RemovePrefixSecure,
                       storage::Fault::delay(1500ms));
    // Spawned detached on the program's own runtime, so this thread stays free to poll while the
    // task runs.
    boost::asio::co_spawn(
        page.app().runtime(),
        app::reclaim_task(state, "local", DiskId{}, state::BackendList{storage}, true),
        boost::asio::detached);
    EXPECT_TRUE(eventually([&] { return page.call("reclaim_active") == "1"; }));
    EXPECT_TRUE(eventually([&] { return page.call("reclaim_active") == "0"; }));
}

}  // namespace
}  // namespace velmora::commands::status_commands_test
