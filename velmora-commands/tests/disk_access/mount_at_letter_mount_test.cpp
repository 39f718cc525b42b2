/*
 * Drives mount_at_letter against real drives and checks what each mount leaves behind: the answer,
 * the entry in state->mounts, the live drive, the folders opened in Explorer, the listed
 * operations and the timing log. A successful answer is a bool, true when the disk is still in the
 * previous format. A disk without a table entry is opened and mounted, an entry without a drive
 * gets one back, and an entry with a drive is refused. The last test sends the same step through a
 * command table and a running app, to see what other commands get meanwhile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../drive_space.hpp"
#include "../first_layout_state.hpp"

namespace velmora::commands::mount_at_letter_mount_test {
namespace {

using commands::testing::ErrorForm;
using commands::testing::parse_error_string;
using storage::testing::run_task;
using MountAnswer = std::expected<bool, std::string>;

// The literal is cut after each \x01 because a hex escape takes in every hex digit that follows:
// joined up, the e of err and the D of Disco would become part of the escape.
const std::string kAlreadyMounted =
    "\x01I18N\x01"
    "err.disco.gia_montato\x01"
    "Disco già montato.";

using MountAtLetterTest = testing::DriveSpaceTest;

// The answer is false because the disk is not in the previous format. By the time it arrives the
// operation has left the list, and a single mount.total line carries the times.
TEST_F(MountAtLetterTest, AFreshMountStartsTheDriveOpensExplorerAndLogsItsTimes) {
    EXPECT_EQ(mount("Disco", "X:"), false);
    ASSERT_TRUE(mounted("Disco"));
    EXPECT_EQ(mounted("Disco")->mount_point, "X:");
    EXPECT_TRUE(drive_live('X'));
    EXPECT_EQ(explorer.folders(), drives({'X'}));
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
    const auto lines = log_lines("mount.total");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[timing\] mount\.total ms=\d+ open_ms=\d+ ret_ms=\d+ )"
                             R"(name=Disco drive=X:)")))
        << lines[0];
}

TEST_F(MountAtLetterTest, ADiskIsMountedOnceEvenWhenTwoMountsRace) {
    ASSERT_EQ(mount("Disco", "X:"), false);
    EXPECT_EQ(mount("Disco", "W:"), std::unexpected(kAlreadyMounted));
    EXPECT_EQ(explorer.folders(), drives({'X'}));

    // Two threads let both mounts of Doppio run at once. Either may win, so the answers are
    // counted, not matched to a letter: one false and one refusal. Explorer then has two folders,
    // X: from Disco and one from the winner.
    boost::asio::thread_pool pool(2);
    const auto spawn = [&](const char* drive) {
        return boost::asio::co_spawn(
            pool, mount_at_letter(*state, "Doppio", *Drive::parse(drive), "local"),
            boost::asio::use_future);
    };
    auto first = spawn("V:");
    auto second = spawn("U:");
    const MountAnswer answers[] = {first.get(), second.get()};
    EXPECT_EQ(std::ranges::count(answers, MountAnswer(false)), 1);
    EXPECT_EQ(std::ranges::count(answers, MountAnswer(std::unexpected(kAlreadyMounted))), 1);
    EXPECT_EQ(explorer.folders().size(), 2u);
}

// The refusal carries the letter as a parameter beside the finished text, and leaves neither a
// table entry for Disco nor a listed operation.
TEST_F(MountAtLetterTest, ALetterHeldByAnotherDriveIsRefusedByName) {
    ASSERT_EQ(mount("Altro", "X:"), false);
    const auto refused = parse_error_string(mount("Disco", "X:").error());
    EXPECT_EQ(refused.key, "err.disco.lettera_occupata");
    EXPECT_EQ(refused.parameters,
              (std::vector<commands::testing::ParsedParameter>{{"lettera", "X:"}}));
    EXPECT_EQ(refused.text, "La lettera X: è già in uso: scegline un'altra.");
    EXPECT_FALSE(mounted("Disco"));
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(MountAtLetterTest, AnyOtherDriveFailureIsASystemErrorOrTheExpiredSession) {
    // A plain file stands where the folder of the drives should be, so the drive cannot be
    // started.
    std::ofstream(root()) << "un file, non una cartella";
    const auto failed = parse_error_string(mount("Disco", "X:").error());
    EXPECT_EQ(failed.form, ErrorForm::System);
    EXPECT_TRUE(failed.text.starts_with("mount fallito: ")) << failed.text;
    // The file is still in place and the mount fails as before; with the session marked expired,
    // the answer names the session instead of the system error.
    storage::set_session_expired(true);
    EXPECT_EQ(parse_error_string(mount("Disco", "X:").error()).key, "err.sessione.scaduta");
    EXPECT_FALSE(mounted("Disco"));
    EXPECT_TRUE(explorer.folders().empty());
}

TEST_F(MountAtLetterTest, AHandleWithoutItsDriveGetsOneBackWithoutReopening) {
    ASSERT_EQ(mount("Disco", "X:"), false);
    const auto detached = mounted("Disco");
    // Dropping the host under the table's lock ends the drive but keeps the entry, with its open
    // disk and its mount point X:.
    state->mounts.with([&](auto&) { detached->host.reset(); });
    ASSERT_FALSE(drive_live('X'));
    // The hook runs when a mount goes on to open a disk, so the flag must still be false after
    // both mounts below.
    bool reopened = false;
    state->extra_steps.mount_start = [&] { reopened = true; };

    // Y: is asked for, but the entry already has X: as its mount point and gets its drive back
    // there. The pointer comparison shows that the handle is the same one, not a replacement.
    EXPECT_EQ(mount("Disco", "Y:"), false);
    EXPECT_EQ(mounted("Disco"), detached);
    EXPECT_TRUE(detached->host);
    EXPECT_TRUE(drive_live('X'));
    EXPECT_FALSE(drive_live('Y'));

    // The second case is a background session, put in the table by hand. It has no letter yet, so
    // here the requested Y: is used.
    auto disk = run_task(engine::open_disk(*space, "Sfondo"));
    ASSERT_TRUE(disk);
    state->mounts.with([&](auto& mounts) {
        mounts[app::disk_key("local", "Sfondo")] =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
    });
    EXPECT_EQ(mount("Sfondo", "Y:"), false);
    EXPECT_EQ(mounted("Sfondo")->mount_point, "Y:");
    EXPECT_TRUE(drive_live('Y'));

    EXPECT_FALSE(reopened);
    EXPECT_EQ(explorer.folders(), drives({'X', 'X', 'Y'}));
    // One line for each mount above; the second belongs to Sfondo.
    const auto lines = log_lines("mount.reattach");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(\[timing\] mount\.reattach ms=\d+ name=Sfondo )"
                                              R"(\(ri-aggancio, no riapertura\))")))
        << lines[1];
}

// The upload resume opens the disk in the background while a mount waits for the disk's lock:
// the mount gives that session its drive instead of calling the disk mounted.
TEST_F(MountAtLetterTest, AMountThatWaitedForABackgroundSessionGivesItTheDrive) {
    // The disk is opened before its lock is taken, so that the session can be put in the table
    // later without opening anything while the mount waits.
    auto disk = run_task(engine::open_disk(*space, "Sfondo"));
    ASSERT_TRUE(disk);
    const auto disk_lock = app::open_named_disk(*state, "local", "Sfondo");
    auto held = disk_lock->try_lock();
    ASSERT_TRUE(held);
    boost::asio::thread_pool pool(1);
    auto answer =
        boost::asio::co_spawn(pool, mount_at_letter(*state, "Sfondo", *Drive::parse("Y:"), "local"),
                              boost::asio::use_future);
    while (app::list_operations(*state).empty()) std::this_thread::yield();
    // The loop above ends when the mount has listed its operation, so the mount began while the
    // table had no entry for Sfondo. The session must go in before the lock is released, or the
    // mount would find no entry and open the disk itself.
    state->mounts.with([&](auto& mounts) {
        mounts[app::disk_key("local", "Sfondo")] =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
    });
    // Releasing the lock lets the mount continue; it has to look at the table again to find the
    // session.
    held.reset();

    EXPECT_EQ(answer.get(), false);
    EXPECT_EQ(mounted("Sfondo")->mount_point, "Y:");
    EXPECT_TRUE(drive_live('Y'));
}

// Here the answer is true. The mark in legacy_format_disks is kept under the same key as the
// mount, and the drive starts and opens in Explorer as for other disks.
TEST_F(MountAtLetterTest, ADiskInThePreviousFormatIsMarkedForConversion) {
    auto disk = run_task(engine::open_disk(*space, "Vecchio"));
    ASSERT_TRUE(disk);
    testing::store_first_layout(store_of("locale"), *disk);

    EXPECT_EQ(mount("Vecchio", "X:"), true);
    EXPECT_TRUE(state->legacy_format_disks->with(
        [](const auto& marks) { return marks.contains(app::disk_key("local", "Vecchio")); }));
    EXPECT_EQ(log_lines("mount.formato_precedente"),
              std::vector<std::string>{"[timing] mount.formato_precedente name=Vecchio"});
    EXPECT_EQ(explorer.folders(), drives({'X'}));
}

// open_disk makes a disk that the catalog lacks, so a mount that took the trashed entry for a
// missing one would create a second disk of that name. The mount fails instead, with no entry and
// no drive.
TEST_F(MountAtLetterTest, ANameOnlyInTheDiskTrashIsNotMadeAgain) {
    ASSERT_TRUE(run_task(engine::open_disk(*space, "Cestinato")));
    // Setting deleted_at is what puts the entry in the trash; the entry itself stays in the
    // catalog.
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        space->records(),
        [](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            entries.at(0).deleted_at = 1;
            return {};
        })));
    EXPECT_EQ(mount("Cestinato", "X:"), std::unexpected("\x01SYS\x01"
                                                        "disco già esistente"));
    EXPECT_FALSE(mounted("Cestinato"));
    EXPECT_FALSE(drive_live('X'));
}

// Written as it is, the newline in the name would start a second log line reading "b drive=X:".
// The log shows a space in its place, and the total stays on one line.
TEST_F(MountAtLetterTest, ANameCannotForgeALogLine) {
    ASSERT_EQ(mount("a\nb", "X:"), false);
    const auto lines = log_lines("mount.total");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" name=a b drive=X:")) << lines[0];
    EXPECT_TRUE(log_lines("b drive").empty());
}

// A row of the tests' own that mounts through the step, over the real bridge.
Task<void> prova_monta(CommandContext& context, std::string name, Drive drive, std::string space) {
    // The name and the space are taken by value, so they live in this coroutine's frame until the
    // awaited mount ends.
    const auto answer = co_await mount_at_letter(*context.state, name, drive, space);
    if (answer) {
        context.call.reply.succeed(*answer);
    } else {
        context.call.reply.fail(answer.error());
    }
}

desktop::Builder mounting_builder(std::shared_ptr<app::AppState> state) {
    // The test's row is added to the program's own commands, so the page can also call
    // stato_operazioni.
    CommandTable table = program_commands();
    table.add(async_command<prova_monta>("prova_monta", Arg<Text>{"name"},
                                         Arg<DriveLetter>{"drive"}, Arg<Space>{"space"}));
    desktop::Builder made;
    // The table is moved into the handler, which keeps it alive for as long as calls are
    // dispatched through it.
    made.manage(std::move(state))
        .invoke_handler([table = std::move(table)](desktop::App& app, desktop::Call& call) {
            return dispatch(table, app, call);
        });
    return made;
}

// Window events can arrive between answers and are skipped. When no more text comes, a fixed
// phrase is returned, so a comparison fails with something readable.
std::string next_answer(desktop::testing::Page& page) {
    for (auto text = page.next_text(); text; text = page.next_text()) {
        if (nlohmann::json::parse(*text).value("event", "") != "__window") return *text;
    }
    return "(nessuna risposta)";
}

TEST_F(MountAtLetterTest, WhileADiskOpensItsOperationIsListedAndTheTableStaysFree) {
    // The first promise tells the test that the mount is inside the hook, the second lets it go
    // on. Each can be used once, so the hook serves a single mount. They are declared before the
    // running app and so outlive it.
    std::promise<void> reached;
    std::promise<void> go_on;
    state->extra_steps.mount_start = [&] {
        reached.set_value();
        go_on.get_future().wait();
    };
    desktop::testing::RunningApp run(mounting_builder(state));
    desktop::testing::Page page(run.port(), run.token());
    page.send_text(
        R"({"id":1,"cmd":"prova_monta","args":{"name":"Disco","drive":"x:","space":"local"}})");
    reached.get_future().wait();

    // The mount is still blocked in its hook, so the answer to call 2 must come before that of
    // call 1.
    page.send_text(R"({"id":2,"cmd":"stato_operazioni","args":{}})");
    const auto listed = nlohmann::json::parse(next_answer(page));
    EXPECT_EQ(listed["id"], 2);
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["tipo"], "apertura");
    EXPECT_EQ(listed["value"][0]["name"], "Disco");
    EXPECT_FALSE(mounted("Disco"));  // the table is not held meanwhile

    // Only now can call 1 be answered; its operation is gone from the list by the next call.
    go_on.set_value();
    EXPECT_EQ(next_answer(page), R"({"id":1,"ok":true,"value":false})");
    page.send_text(R"({"id":3,"cmd":"stato_operazioni","args":{}})");
    EXPECT_EQ(next_answer(page), R"({"id":3,"ok":true,"value":[]})");
    // The page sent "x:" and the table holds the letter in upper case.
    EXPECT_EQ(mounted("Disco")->mount_point, "X:");
}

}  // namespace
}  // namespace velmora::commands::mount_at_letter_mount_test
