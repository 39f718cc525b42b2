/*
 * Runs unmount_disk on disks mounted as real drives and checks its answer, its log lines, the
 * mount entry and what the storage holds afterwards. The cases go from a disk with no drive,
 * through refused, forced, immediate, failed and deferred closes, to cloud disks with unpublished
 * changes and the same command sent over the page bridge. Many tests first bring the disk to rest,
 * because a recent write or a waiting upload sends the close down another path. The middle of a
 * close is reached through hooks in state->extra_steps, set before the unmount and run inside it.
 * What has to happen during the close is started on another thread, since the hook holds the
 * shutdown until it returns.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <velmora/app/open_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/commands/disks/delete_disk.hpp>
#include <velmora/commands/disks/list_disks.hpp>
#include <velmora/commands/disks/purge_disk.hpp>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::unmount_disk_mount_test {
namespace {

using commands::testing::parse_error_string;
using storage::testing::run_task;
using namespace std::chrono_literals;

// A back end whose puts wait, without holding a thread, until the test lets them go.
class HeldPuts : public storage::ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;
    // The wait comes before the forwarding, so the wrapped back end sees none of the bytes while
    // `open` is false and the upload stays pending.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        co_await released();
        co_return co_await ForwardingBackend::put(key, bytes);
    }
    // Held like put, since an upload that took this way would otherwise get through while the test
    // counts on it waiting.
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        co_await released();
        co_return co_await ForwardingBackend::put_returning_id(key, bytes);
    }
    // Atomic because the test thread sets it while coroutines on other threads poll it. It starts
    // false, so puts are held from construction on.
    std::atomic<bool> open{false};

  private:
    // Polls the flag every 5 ms on the coroutine's own executor; between two looks the coroutine
    // is suspended and its thread is free for other work. With the flag already set it returns
    // without waiting.
    Task<void> released() {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        while (!open.load()) {
            // The expiry is set again in each round, because waiting on a timer that has already
            // expired completes at once and the loop would spin.
            timer.expires_after(5ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }
};

// The stream is a temporary, so the file is flushed and closed before the function returns and no
// open handle keeps the drive busy. A failed write is not reported here; it shows only in a later
// check.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks every 20 ms for up to 20 s, so `holds` runs many times and must be free of side effects.
bool eventually(const std::function<bool()>& holds) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!holds() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    // Asked again rather than remembered: a condition that came true during the last sleep still
    // counts, and one that held for just a moment does not.
    return holds();
}

class UnmountDiskTest : public commands::testing::DriveSpaceTest {
  protected:
    // Blocks the calling thread until the command has answered, while the work it hands to the
    // executor runs on the pool's threads.
    std::expected<void, std::string> unmount(const std::string& name, bool force = false,
                                             const std::string& space_text = "local") {
        return run_task(unmount_disk(*state, pool.get_executor(), name, space_text, force));
    }

    // An existing disk mounted at X: and written, with nothing left to upload and no change
    // for 2 s.
    void quiet_mount(const std::string& name) {
        // A failed ASSERT leaves only this helper and the calling test goes on, so later failures
        // there may be mere consequences of one reported here.
        ASSERT_TRUE(run_task(engine::open_disk(*space, name)));
        ASSERT_TRUE(mount(name, "X:"));
        auto handle = mounted(name);
        write_file(root() / "X" / "a.txt", "contenuto");
        // Two separate waits are needed: the busy state can reach zero while uploads are still
        // pending, as the deferred close below shows, and uploads can be done while the last write
        // is still too recent for an unforced close.
        ASSERT_TRUE(eventually([&] { return mount::pending_upload_count_locked(*handle) == 0; }));
        ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    }

    std::vector<std::string> snapshot_labels(const engine::Space& of, const std::string& name) {
        // The disk is opened from the space and not taken from a mount, so the labels are those
        // that were really stored.
        const auto disk = run_task(engine::open_existing_disk(of, name));
        EXPECT_TRUE(disk);
        std::vector<std::string> labels;
        for (const auto& snapshot : engine::list_snapshots(*disk)) labels.push_back(snapshot.label);
        return labels;
    }

    // The quiet disk closed at once while `command` runs, started on a thread of its own from
    // inside the shutdown, which goes on 2 s later, once `at_close` has run. Whether the command
    // answered within those 2 s, and its answer.
    template <class Answer>
    std::pair<bool, Answer> run_while_closing(const std::string& name,
                                              std::function<Answer()> command,
                                              const std::function<void()>& at_close = {}) {
        // Kept outside the hook on purpose. Destroying a future made by std::async waits for its
        // task, so a future local to the hook would make the shutdown wait for a command that is
        // itself waiting for the shutdown.
        std::future<Answer> answer;
        bool answered_early = false;
        state->extra_steps.unmount_shutdown = [&] {
            answer = std::async(std::launch::async, command);
            // A command that waits for the close runs into the 2 s limit here and leaves the flag
            // false; true means it went ahead while the disk was still closing.
            answered_early = answer.wait_for(2s) == std::future_status::ready;
            // By now the command has been waiting for 2 s, so whatever this writes reaches the
            // drive after the command was started and before the shutdown goes on.
            if (at_close) at_close();
        };
        EXPECT_TRUE(unmount(name));
        // The hook refers to locals of this function and must be gone before they are. Clearing it
        // also lets the next close run without it.
        state->extra_steps = {};
        // A future that is not valid means the hook did not run, so the close took no immediate
        // shutdown. It is tested first because waiting on such a future is undefined.
        if (!answer.valid() || answer.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the command did not answer within 20 s of the close";
            // For std::expected, Answer{} is a success with a default value, so the failure
            // recorded above is what marks the test as failed.
            return {answered_early, Answer{}};
        }
        return {answered_early, answer.get()};
    }

    // A member of the derived fixture, so it is destroyed, which stops and joins its threads,
    // before the state held by the base fixture goes away.
    boost::asio::thread_pool pool{2};
};

// Covers two ways of having no drive: a name that was not mounted, and a mount entry whose host is
// gone. Both answer success and log mode=noop, and the entry of the second stays in place.
TEST_F(UnmountDiskTest, ADiskWithoutADriveIsLeftAsItIs) {
    EXPECT_TRUE(unmount("Nessuno"));
    ASSERT_TRUE(mount("Disco", "X:"));
    // An entry without a host is the same shape a deferred close leaves while its uploads wait, so
    // a second unmount must not disturb it.
    state->mounts.with([](auto& mounts) { mounts.at({"local", "Disco"})->host.reset(); });
    EXPECT_TRUE(unmount("Disco"));
    EXPECT_TRUE(mounted("Disco"));
    const auto lines = log_lines("unmount.total");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\[timing\] unmount\.total ms=\d+ mode=noop name=Nessuno space=local)")))
        << lines[0];
    // The first line was matched whole, so here the varying time is skipped and only the ending is
    // compared.
    EXPECT_TRUE(lines[1].ends_with(" mode=noop name=Disco space=local")) << lines[1];
}

TEST_F(UnmountDiskTest, ADiskBeingWrittenIsRefusedUnlessForced) {
    ASSERT_TRUE(mount("Disco", "X:"));
    {
        // The stream stays open to the end of this block, and the flush sends the text to the
        // drive, so the first unmount meets a file in the middle of being written.
        std::ofstream writing(root() / "X" / "scrivo.txt");
        writing << "ancora in corso" << std::flush;
        const auto refused = parse_error_string(unmount("Disco").error());
        EXPECT_EQ(refused.key, "err.disco.in_uso.uno");
        ASSERT_FALSE(refused.parameters.empty());
        EXPECT_EQ(refused.parameters[0].value, "• scrivo.txt");
        const auto blocked = log_lines("unmount.blocked");
        ASSERT_EQ(blocked.size(), 1u);
        // The search stops at "file#" because the number after it differs from run to run.
        EXPECT_NE(blocked[0].find(" name=Disco — 1 scrittura/e attiva/e: file#"), std::string::npos)
            << blocked[0];
        EXPECT_TRUE(drive_live('X'));
    }
    // Closed a moment ago: the file just written holds the disk.
    std::this_thread::sleep_for(1100ms);
    // About 1.1 s after the file was closed the disk is still within the 2 s a change holds it, so
    // the refusal now has another key, names the file and gives 1 in `secondi`.
    const auto just = parse_error_string(unmount("Disco").error());
    EXPECT_EQ(just.key, "err.disco.in_uso.appena");
    EXPECT_EQ(just.parameters,
              (std::vector<commands::testing::ParsedParameter>{
                  {"file", "scrivo.txt"}, {"secondi", "1"}, {"@azione", "azione.chiudere_disco"}}));
    // Nothing but the force flag differs from the refused call just before.
    EXPECT_TRUE(unmount("Disco", true));
    EXPECT_FALSE(drive_live('X'));
}

// With no upload waiting and no recent write, the entry and the drive are already gone when the
// command answers, with no polling needed. The empty label list shows that closing a local disk
// makes no snapshot.
TEST_F(UnmountDiskTest, AQuietDiskClosesAtOnceAndALocalOneIsNeverPublished) {
    quiet_mount("Disco");
    EXPECT_TRUE(unmount("Disco"));
    EXPECT_FALSE(mounted("Disco"));
    EXPECT_FALSE(drive_live('X'));
    const auto lines = log_lines("unmount.immediate");
    ASSERT_EQ(lines.size(), 1u);
    // Either value of `pending` is accepted, since this test fixes the form of the line and not
    // whether a save was outstanding.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[timing\] unmount\.immediate drop_ms=\d+ sync_ms=\d+ )"
                             R"(pending=(true|false) name=Disco)")))
        << lines[0];
    EXPECT_EQ(snapshot_labels(*space, "Disco"), std::vector<std::string>{});
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(UnmountDiskTest, AFailedShutdownAnswersItsTextAndLeavesNoOperation) {
    quiet_mount("Disco");
    // The hook throws inside the shutdown, which stands for any error that ends the closing work
    // early.
    state->extra_steps.unmount_shutdown = [] { throw std::runtime_error("guasto"); };
    EXPECT_EQ(unmount("Disco"),
              std::unexpected("\x01SYS\x01lavoro terminato da un errore: guasto"));
    // The mount entry is dropped even though the shutdown failed; the next quiet_mount relies on
    // this to use X: again.
    EXPECT_FALSE(mounted("Disco"));
    quiet_mount("Altro");
    // The same hook still throws "guasto", but with the session marked as expired the answer is
    // the session error and not the text of the exception.
    storage::set_session_expired(true);
    EXPECT_EQ(parse_error_string(unmount("Altro").error()).key, "err.sessione.scaduta");
    state->extra_steps = {};
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

// The second mount starts while the first is held in its shutdown, and b.txt is written only after
// that mount has waited 2 s. Reading b.txt on Y: therefore proves that the new mount opened the
// disk after the last save of the close.
TEST_F(UnmountDiskTest, AMountDuringAnImmediateCloseWaitsForItsLastSaveAndSeesIt) {
    quiet_mount("Disco");
    const auto [answered_early, mounted_again] =
        run_while_closing<std::expected<bool, std::string>>(
            "Disco", [&] { return mount("Disco", "Y:"); },
            [&] { write_file(root() / "X" / "b.txt", "scritto alla chiusura"); });
    EXPECT_FALSE(answered_early) << "the second mount did not wait for the close";
    ASSERT_TRUE(mounted_again) << mounted_again.error();
    EXPECT_EQ(read_file(root() / "Y" / "a.txt"), "contenuto");
    EXPECT_EQ(read_file(root() / "Y" / "b.txt"), "scritto alla chiusura");
}

// Had the purge run before the last save of the close, that save could have written the state of a
// purged disk again. The lookup in the store at the end of each round would find it.
TEST_F(UnmountDiskTest, ADeleteOrAPurgeDuringAnImmediateCloseWaitsForItsLastSave) {
    const auto delete_it = [&] { return run_task(delete_disk(*state, "Disco", "local")); };
    const auto purge_it = [&] {
        return run_task(
            purge_disk(state, pool.get_executor(), {.name = "Disco", .space = "local"}));
    };
    const std::pair<std::string, std::function<std::expected<void, std::string>()>> cases[] = {
        {"purge_disk", purge_it}, {"delete_disk", delete_it}};
    for (const auto& [command, run] : cases) {
        SCOPED_TRACE(command);
        // After the purge the name is free again, and a new disk of that name comes last.
        quiet_mount("Disco");
        // Read before the command runs, because the lookup below needs the identifier even when
        // the disk is no longer there to ask.
        const DiskId id = run_task(state::load_disk_catalog(space->records()))->back().id;
        const auto [answered_early, answer] =
            run_while_closing<std::expected<void, std::string>>("Disco", run);
        EXPECT_FALSE(answered_early) << "the command did not wait for the close";
        EXPECT_TRUE(answer) << answer.error();
        const auto stored = run_task(store_of("locale").get(state::state_object_key(id)));
        // The two commands must differ here: the expected value is true for delete_disk and false
        // for purge_disk.
        EXPECT_EQ(stored.has_value(), command == "delete_disk")
            << "a purge leaves no state behind, a disk in the trash keeps its own";
    }
}

TEST_F(UnmountDiskTest, ChunksStillToUploadDetachTheDriveAndCloseLater) {
    std::shared_ptr<HeldPuts> held;
    // Written content waits in the chunk cache while its uploads are held.
    const auto holding = make_space("trattenuto", [&](auto backend) {
        // The test keeps its own pointer to the wrapper, so that it can open it later from outside
        // the space.
        held = std::make_shared<HeldPuts>(std::move(backend));
        return held;
    });
    engine::set_space_chunk_cache(*holding, folder.path() / "cache", 1 << 30);
    // The commands reach their space through the session, so "local" now means the space with the
    // held puts.
    state->session.session.local_space = holding;
    ASSERT_TRUE(run_task(engine::open_disk(*holding, "Disco")));
    ASSERT_TRUE(mount("Disco", "X:"));
    write_file(root() / "X" / "a.txt", "in attesa");
    auto handle = mounted("Disco");
    // The busy state is awaited first and the pending count checked after it, so the disk is quiet
    // and unsent chunks are the one thing left to delay the close.
    ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    ASSERT_GT(mount::pending_upload_count_locked(*handle), 0u);

    // The command answers success although chunks are still waiting. The drive and its host are
    // gone, but the same handle stays registered under the name, and the disk list shows it as
    // closing.
    EXPECT_TRUE(unmount("Disco"));
    EXPECT_FALSE(drive_live('X'));
    EXPECT_FALSE(handle->host);
    EXPECT_EQ(mounted("Disco"), handle);
    EXPECT_EQ(log_lines("unmount.deferred").size(), 1u);
    auto listed = run_task(list_disks(*state));
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->at(0).closing);

    // The held puts notice the flag within about 5 ms, and the close then finishes in the
    // background with no further command.
    held->open = true;
    ASSERT_TRUE(eventually([&] { return mount::mount_finalized_get(*handle); }));
    // The test lets its own reference go, so the checks that follow see only what the application
    // still holds.
    handle.reset();
    listed = run_task(list_disks(*state));
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->at(0).closing);
    EXPECT_EQ(listed->at(0).mounted_on, std::nullopt);
    EXPECT_FALSE(mounted("Disco"));
}

// A local disk whose storage refuses writes: what is copied onto the drive meanwhile waits in
// the data folder's staging root, outlives a close the user insists on, and is stored and read
// back whole once the storage takes writes again.
TEST_F(UnmountDiskTest, WhatTheStorageRefusedOutlivesTheCloseAndIsStoredLater) {
    // The variable is set only while the space is made, so its data folder falls inside the test's
    // temporary folder. The check on `staged` at the end depends on this.
    const std::filesystem::path data = folder.path() / "dati";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::shared_ptr<storage::FaultyBackend> faulty;
    const auto refusing = make_space("rifiuta", [&](auto backend) {
        faulty = std::make_shared<storage::FaultyBackend>(std::move(backend));
        return faulty;
    });
    ::unsetenv("XDG_DATA_HOME");
    state->session.session.local_space = refusing;
    // The disk is opened before the faults are added, so only what follows meets refused writes.
    ASSERT_TRUE(run_task(engine::open_disk(*refusing, "Disco")));
    for (auto operation :
         {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId})
        faulty->add_fault(operation, storage::Fault::fail(storage::StorageError::backend("no")));

    ASSERT_TRUE(mount("Disco", "X:"));
    // 3 << 20 is 3145728 characters, against the 7 of the small file, so both a large and a tiny
    // content must survive.
    const std::string large(3 << 20, 'g');
    write_file(root() / "X" / "grande.bin", large);
    write_file(root() / "X" / "piccolo.txt", "piccolo");
    auto handle = mounted("Disco");
    // The close must find an upload that was already refused, not one still to be tried, so the
    // recorded failure is awaited first.
    ASSERT_TRUE(eventually([&] { return mount::upload_failure_cached(*handle).has_value(); }));
    std::this_thread::sleep_for(2500ms);  // past the close's settling window after the writes
    // The sleep has ruled out a refusal for recent writes; the force is for the content that could
    // not be stored.
    EXPECT_TRUE(unmount("Disco", true));
    ASSERT_TRUE(eventually([&] { return mount::mount_finalized_get(*handle); }));
    handle.reset();

    // The faults go before the second mount, so its uploads can succeed. Both files are read
    // before those uploads are awaited, so their content need not have reached the storage to be
    // readable.
    faulty->clear_faults();
    ASSERT_TRUE(mount("Disco", "X:"));
    EXPECT_EQ(read_file(root() / "X" / "grande.bin"), large);
    EXPECT_EQ(read_file(root() / "X" / "piccolo.txt"), "piccolo");
    handle = mounted("Disco");
    ASSERT_TRUE(eventually([&] { return mount::pending_upload_count_locked(*handle) == 0; }));
    const auto staged = data / "Velmora" / "cache" / "local";
    EXPECT_TRUE(std::filesystem::exists(staged)) << "the refused chunks waited there";
}

// A cloud space whose account service can be cut off: its record store refuses every write.
class CloudUnmountTest : public UnmountDiskTest {
  protected:
    // Set before a test mounts the disk, so that a save refused by the store has a queue to wait
    // in.
    CloudUnmountTest() { engine::set_space_pending_dir(*cloud, folder.path() / "coda"); }

    // The cloud disk mounted at X: and written while the service was unreachable, so its save
    // waits in the local queue, then the service back and the disk quiet.
    void mount_with_unpublished_changes(const std::string& name, bool online) {
        state->session.session.cloud.emplace();
        state->session.session.cloud->space = cloud;
        state->session.session.cloud->online = online;
        // Opened and mounted while the store still works; only the write to a.txt meets the
        // faults.
        ASSERT_TRUE(run_task(engine::open_disk(*cloud, name)));
        ASSERT_TRUE(mount(name, "X:", "cloud"));
        auto handle = mounted(name, "cloud");
        for (auto op :
             {storage::BlobStoreOperation::Put, storage::BlobStoreOperation::PutCheckpoint})
            store->fail(op, storage::StorageError::offline());
        write_file(root() / "X" / "a.txt", "in coda");
        // The faults stay until the change is seen as unpublished. Healing the store sooner could
        // let the save reach it directly and leave nothing in the queue.
        ASSERT_TRUE(eventually([&] { return mount::unpublished_changes_locked(*handle); }));
        for (auto op :
             {storage::BlobStoreOperation::Put, storage::BlobStoreOperation::PutCheckpoint})
            store->heal(op);
        ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    }

    // Looks for the label "sync" among the stored snapshots. A disk that cannot be opened is
    // reported and counts as not published.
    bool published_as_sync(const std::string& name) {
        const auto disk = run_task(engine::open_existing_disk(*cloud, name));
        EXPECT_TRUE(disk);
        return disk && std::ranges::any_of(engine::list_snapshots(*disk), [](const auto& snapshot) {
                   return snapshot.label == "sync";
               });
    }

    // Declared before `cloud`, whose initializer uses it; members are built in declaration order.
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<engine::Space> cloud =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}), store,
                        std::make_shared<storage::MemoryBackend>("local"));
};

// The snapshot is looked for right after the unmount without polling, so the publication has to be
// complete when the command answers.
TEST_F(CloudUnmountTest, ACloudDiskIsPublishedAfterItClosesWhileOnline) {
    mount_with_unpublished_changes("Nube", true);
    EXPECT_TRUE(unmount("Nube", false, "cloud"));
    EXPECT_NE(log_lines("unmount.immediate").at(0).find(" pending=true name=Nube"),
              std::string::npos);
    EXPECT_TRUE(published_as_sync("Nube"));
}

// The store takes writes again by now, so the missing snapshot comes from the `online` flag alone,
// the one difference from the test above.
TEST_F(CloudUnmountTest, AnOfflineCloudDiskIsNotPublishedAfterItCloses) {
    mount_with_unpublished_changes("Nube", false);
    EXPECT_TRUE(unmount("Nube", false, "cloud"));
    EXPECT_FALSE(published_as_sync("Nube"));
}

TEST_F(CloudUnmountTest, AMountBetweenTheCloseAndThePublicationKeepsTheChanges) {
    mount_with_unpublished_changes("Nube", true);
    state->extra_steps.unmount_publication = [&] {
        // The thread is joined inside the hook, so the new mount is complete before the
        // publication step goes on. That step must then leave the disk to its new mount: the
        // changes stay unpublished and no snapshot appears.
        std::thread([&] { EXPECT_TRUE(mount("Nube", "Y:", "cloud")); }).join();
    };
    EXPECT_TRUE(unmount("Nube", false, "cloud"));
    ASSERT_TRUE(mounted("Nube", "cloud"));
    EXPECT_EQ(mounted("Nube", "cloud")->mount_point, "Y:");
    EXPECT_TRUE(mount::unpublished_changes_locked(*mounted("Nube", "cloud")));
    EXPECT_FALSE(published_as_sync("Nube"));
}

// Skips the window events that may arrive between answers. When the page has no more text it
// returns a fixed phrase, so a missing answer shows up as a readable mismatch.
std::string next_answer(desktop::testing::Page& page) {
    for (auto text = page.next_text(); text; text = page.next_text()) {
        if (nlohmann::json::parse(*text).value("event", "") != "__window") return *text;
    }
    return "(nessuna risposta)";
}

TEST_F(UnmountDiskTest, OverTheBridgeTheCloseIsListedWhileItRuns) {
    quiet_mount("Disco");
    // `reached` tells the test that the shutdown has begun, and `go_on` keeps it there. Each
    // promise can be used once, so only one close may pass through the hook before it is cleared.
    std::promise<void> reached;
    std::promise<void> go_on;
    state->extra_steps.unmount_shutdown = [&] {
        reached.set_value();
        go_on.get_future().wait();
    };
    desktop::Builder builder;
    builder.manage(state).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    // The wrong type is refused while the arguments are read, so the drive stays up and the hook,
    // with its single-use promises, is not touched.
    page.send_text(
        R"({"id":1,"cmd":"unmount_disk","args":{"name":"Disco","space":"local","force":"yes"}})");
    EXPECT_EQ(next_answer(page),
              R"({"id":1,"ok":false,"error":"invalid args `force` for command `unmount_disk`: )"
              R"(invalid type: string, expected a boolean"})");
    EXPECT_TRUE(drive_live('X'));

    page.send_text(R"({"id":2,"cmd":"unmount_disk","args":{"name":"Disco","space":"local"}})");
    // Without this wait the next request could arrive before the close has begun, and the list of
    // operations might be empty.
    reached.get_future().wait();
    page.send_text(R"({"id":3,"cmd":"stato_operazioni","args":{}})");
    // The answer to request 3 arrives while request 2 is still held, so a running close does not
    // block the bridge.
    const auto listed = nlohmann::json::parse(next_answer(page));
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["tipo"], "chiusura");
    go_on.set_value();
    EXPECT_EQ(next_answer(page), R"({"id":2,"ok":true,"value":null})");
    state->extra_steps = {};
    page.send_text(R"({"id":4,"cmd":"list_disks","args":{}})");
    const auto disks = nlohmann::json::parse(next_answer(page));
    EXPECT_EQ(disks["value"][0]["mounted_on"], nullptr);
    page.send_text(R"({"id":5,"cmd":"stato_operazioni","args":{}})");
    EXPECT_EQ(next_answer(page), R"({"id":5,"ok":true,"value":[]})");
}

}  // namespace
}  // namespace velmora::commands::unmount_disk_mount_test
