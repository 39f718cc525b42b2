/*
 * Checks the pass that looks through the cloud space's disks for unfinished uploads and takes them
 * up again. A disk with only a local queue is published within the pass, while one with chunks
 * still waiting in its cache gets a background session that stays in the mounts table. The tests
 * put folders, queues or staged chunks in place, call run, and compare the timing lines of the
 * log, which tell how many disks were examined and how many resumed. sign_in must come before the
 * helpers that add disks, because it creates the space they use.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <velmora/app/cloud_cache_dir.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/local_state_save.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "reclaim_fixture.hpp"

namespace velmora::app::sync_resume_test {
namespace {

using testing::drive;
using testing::drive_value;

// The log's "[timing] " lines, every duration written as "ms=".
std::vector<std::string> timing_lines(const std::filesystem::path& log) {
    // A log that doesn't exist yields an empty list.
    std::ifstream file(log);
    std::vector<std::string> lines;
    const std::regex duration("ms=[0-9]+");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("[timing] ")) {
            // The prefix "[timing] " has 9 characters. A line "[timing] sync.ripresa completata
            // ms=12" becomes "sync.ripresa completata ms=", so the tests can compare it exactly,
            // whatever the run took.
            lines.push_back(std::regex_replace(line.substr(9), duration, "ms="));
        }
    }
    return lines;
}

// A signed-in cloud session over an in-memory space whose local folders lie in the account's
// cache folder under a temporary data folder.
class SyncResumeTest : public ::testing::Test {
  protected:
    SyncResumeTest() {
        // The environment is set before sign_in, which asks for the account's cache folder and so
        // depends on it.
        env_.set("LOCALAPPDATA", folder_.path().string());
        env_.set("XDG_DATA_HOME", folder_.path().string());
        env_.set("VELMORA_DIAG_FILE", log_.string());
    }

    // The two flags act at different points. With online false the session itself is offline and
    // the pass doesn't look at the disks; with offline_storage true the pass begins, and it is the
    // publishing that fails.
    void sign_in(bool online = true, bool offline_storage = false) {
        cache_ = cloud_cache_dir(kEmail);
        auto space = engine::new_space(
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
            std::make_shared<testing::CatalogProbeStore>(std::make_shared<storage::MemoryStore>(),
                                                         [this] { count_catalog_read(); }),
            std::make_shared<storage::MemoryBackend>("local"));
        // The pending and chunks folders lie in the account's cache folder, and the tests prepare
        // or inspect them there under the disk's id.
        engine::set_space_pending_dir(*space, cache_ / "pending");
        engine::set_space_chunk_cache(*space, cache_ / "chunks", 1 << 20);
        engine::set_space_offline(*space, offline_storage);
        space_ = space;
        app_->session.session.cloud = CloudSession{
            .email = kEmail, .link_text = "", .space = space_, .client = nullptr, .online = online};
    }

    // A new disk of the cloud space, with no local folders yet.
    std::string add_disk(const std::string& name) {
        // Opening a name the space doesn't know creates the disk. Its id is then looked up by name
        // in the catalog, because the local folders and the log lines use the id's text.
        auto disk = drive_value(engine::open_disk(*space_, name));
        if (!disk) throw std::runtime_error(disk.error().message());
        const auto entries = drive_value(state::load_disk_catalog(space_->records()));
        for (const auto& entry : entries.value()) {
            if (entry.name == name) return state::disk_id_text(entry.id);
        }
        throw std::runtime_error("disk not in the catalog");
    }

    // A disk whose one written chunk waits in its chunk cache, named only by the state saved in
    // the disk's local folder.
    std::string add_disk_with_unplaced_chunk(const std::string& name) {
        const std::string id = add_disk(name);
        auto disk = drive_value(engine::open_disk(*space_, name));
        if (!disk) throw std::runtime_error(disk.error().message());
        disk->offline = true;
        // 4096 equal bytes make a single chunk, the 1 in the expected "chunk_da_caricare=1".
        const std::vector<std::uint8_t> content(4096, 7);
        // Staging leaves the chunk in the cache and the local save records which file needs it.
        // With either step missing the disk would not be the case the tests want, so a failure
        // ends the setup.
        if (!drive_value(engine::stage_file_content(*disk, "scritto", content, true)) ||
            !engine::save_state_locally(*disk, false)) {
            throw std::runtime_error("the file was not staged");
        }
        return id;
    }

    // Gives null both for a disk without an entry and for an entry holding null. A test that has
    // to tell them apart must look into the table itself.
    [[nodiscard]] std::shared_ptr<mount::MountHandle> mounted(const std::string& name) const {
        return app_->mounts.with([&](auto& mounts) {
            const auto found = mounts.find(disk_key("cloud", name));
            return found == mounts.end() ? nullptr : found->second;
        });
    }

    void count_catalog_read() {
        ++catalog_reads_;
        if (!app_->session.mutex.try_lock()) ++catalog_reads_under_session_;
    }

    std::vector<std::string> run() {
        // Drives the task to its end before the log is read. The whole log is returned, so a test
        // that has already run the pass, or whose setup may have logged, removes the file first.
        drive(sync_resume_task(app_));
        return timing_lines(log_);
    }

    static constexpr const char* kEmail = "utente@example.com";
    storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    std::filesystem::path log_ = folder_.path() / "diag.log";
    std::filesystem::path cache_;
    std::shared_ptr<const engine::Space> space_;
    std::uint32_t catalog_reads_ = 0;
    std::uint32_t catalog_reads_under_session_ = 0;
    // Declared last, so the state is destroyed first, while the folder and the environment it
    // works with still exist.
    std::shared_ptr<AppState> app_ = new_app_state(folder_.path() / "config.json", Session{});
};

const std::string kDone = "sync.ripresa completata ms=";

TEST_F(SyncResumeTest, WithoutAnOnlineCloudSessionOnlyTheCompletionLine) {
    EXPECT_EQ(run(), std::vector<std::string>{kDone});
    // Now there is a session and a disk, but the session is offline: the line with the counts must
    // still be missing.
    sign_in(false);
    add_disk("Disco");
    std::filesystem::create_directories(log_.parent_path());
    // Otherwise the first run's completion line would be returned again with the second's.
    std::filesystem::remove(log_);
    EXPECT_EQ(run(), std::vector<std::string>{kDone});
}

TEST_F(SyncResumeTest, SkippedDisksAreNotCountedAndADiskWithoutCacheIsOnlyExamined) {
    sign_in();
    // With no disks at all the counts are still logged, as zeros.
    EXPECT_EQ(run(), (std::vector<std::string>{"sync.ripresa esaminati=0 ripresi=0", kDone}));

    const std::string plain = add_disk("Senza cache");
    const std::string mounted = add_disk("Montato");
    const std::string pinless = add_disk("Pins vuoto");
    const std::string busy = add_disk("Occupato");
    const std::string held = add_disk("Bloccato");
    // These three get a local queue, so they do have work to resume. If the pass failed to skip
    // one of them, it would show up in the log and in the counts.
    for (const std::string& id : {mounted, busy, held}) {
        std::filesystem::create_directories(cache_ / "pending" / id);
        std::ofstream(cache_ / "pending" / id / "unpublished");
    }
    // This disk has a cache folder, but with nothing waiting in it, so it is passed over without
    // being counted.
    std::filesystem::create_directories(cache_ / "chunks" / pinless / "pins");
    // An entry in the table is enough to make the disk count as mounted, even with a null handle.
    app_->mounts.with([](auto& mounts) { mounts[disk_key("cloud", "Montato")] = nullptr; });
    // The operation and the lock are held in named variables so that they last until the run is
    // over; a temporary would end at once and free the disk.
    const auto busy_guard = begin_operation(*app_, "cloud", "Occupato", "verifica");
    const auto lock = open_named_disk(*app_, "cloud", "Bloccato")->try_lock();
    ASSERT_TRUE(lock);
    std::filesystem::remove(log_);

    // Of the five disks only "Senza cache" is examined: the others are mounted, without waiting
    // chunks, busy and locked.
    EXPECT_EQ(run(), (std::vector<std::string>{"sync.ripresa esaminati=1 ripresi=0", kDone}));
}

TEST_F(SyncResumeTest, ALocalQueueAloneIsPublishedOrFailsOfflineWithTheReason) {
    for (const bool offline : {false, true}) {
        // The second round starts from an empty folder, which also drops the first round's log and
        // cache.
        std::filesystem::remove_all(folder_.path());
        std::filesystem::create_directories(folder_.path());
        // The session is online in both rounds; only the storage differs.
        sign_in(true, offline);
        const std::string id = add_disk("Disco");
        std::filesystem::create_directories(cache_ / "pending" / id);
        std::ofstream(cache_ / "pending" / id / "unpublished");

        const auto lines = run();

        ASSERT_EQ(lines.size(), 4U) << offline;
        EXPECT_EQ(lines[0], "sync.riprende disco=" + id + " coda_offline (pubblicazione)");
        if (offline) {
            // The text between the parentheses is the error's own, so the test fixes the start of
            // the line and the part that names the reason.
            EXPECT_TRUE(lines[1].starts_with("sync.riprende fallita disco=" + id + " ("));
            EXPECT_NE(lines[1].find("publish richiede una connessione"), std::string::npos);
            // A disk whose publishing failed still counts as examined, but not as resumed.
            EXPECT_EQ(lines[2], "sync.ripresa esaminati=1 ripresi=0");
        } else {
            EXPECT_EQ(lines[1], "sync.riprende ok disco=" + id + " ms=");
            EXPECT_EQ(lines[2], "sync.ripresa esaminati=1 ripresi=1");
        }
        EXPECT_EQ(lines[3], kDone);
    }
}

TEST_F(SyncResumeTest, UnplacedChunksGoToABackgroundSessionKeptInMounts) {
    sign_in();
    Config config = default_config();
    // Differs from the default of 3600, so the 900 found in the session's policy below can only
    // come from this file.
    config.snapshot_interval_secs = 900;
    ASSERT_TRUE(save_config(app_->config_path, config));
    const std::string id = add_disk_with_unplaced_chunk("Disco");
    std::filesystem::remove(log_);

    EXPECT_EQ(run(), (std::vector<std::string>{"sync.riprende disco=" + id +
                                                   " chunk_da_caricare=1 (drenaggio in background)",
                                               "sync.ripresa esaminati=1 ripresi=1", kDone}));
    const auto session = mounted("Disco");
    ASSERT_NE(session, nullptr);
    // The session has no host: it uploads in the background without a mount of the disk.
    EXPECT_FALSE(session->host.has_value());
    EXPECT_EQ(session->policy.enabled, 1U);
    EXPECT_EQ(session->policy.interval_secs, 900U);
}

TEST_F(SyncResumeTest, AMountThatCameFirstKeepsTheDiskAndTheNewSessionIsReleased) {
    sign_in();
    const std::string id = add_disk_with_unplaced_chunk("Disco");
    std::filesystem::remove(log_);
    std::weak_ptr<mount::MountHandle> started;
    mount::SharedFlag stopped;
    // This step runs when the session has been started but isn't in the table yet. Putting an
    // entry there now plays a mount that got in first.
    app_->extra_steps.background_insert = [&](AppState& app, const auto& handle) {
        started = handle;
        // A shared copy of the flag, so it can still be read when the handle is gone.
        stopped = handle->stop;
        app.mounts.with([](auto& mounts) { mounts[disk_key("cloud", "Disco")] = nullptr; });
    };

    // The line about the drain is logged before the table is found occupied, so it appears
    // although no disk counts as resumed.
    EXPECT_EQ(run(), (std::vector<std::string>{"sync.riprende disco=" + id +
                                                   " chunk_da_caricare=1 (drenaggio in background)",
                                               "sync.ripresa esaminati=1 ripresi=0", kDone}));
    // Looks into the table directly, since mounted() would give null for a missing entry too. The
    // null put there by the step must not have been replaced.
    EXPECT_TRUE(app_->mounts.with([](auto& mounts) {
        const auto found = mounts.find(disk_key("cloud", "Disco"));
        return found != mounts.end() && found->second == nullptr;
    }));
    // Nobody holds the handle any more, and its stop flag was set: the session was told to stop,
    // not merely dropped.
    EXPECT_TRUE(started.expired());
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(stopped->load());
}

// A disk whose stored state names a chunk that still waits, staged, in its chunk cache: an
// unmount whose drain ran out of time, or a process ended before its drain.
TEST_F(SyncResumeTest, AStoredStateNamingAStagedChunkIsDrainedWithoutALocalQueue) {
    sign_in();
    const std::string id = add_disk("Disco");
    {
        auto disk = drive_value(engine::open_disk(*space_, "Disco"));
        ASSERT_TRUE(disk) << disk.error().message();
        const std::vector<std::uint8_t> content(4096, 7);
        ASSERT_TRUE(drive_value(engine::stage_file_content(*disk, "scritto", content, true)));
        // This saves the state to the space's stores and not to the local folder, which the
        // assertions below confirm before the run. The block then closes the disk, so the pass
        // opens it afresh.
        ASSERT_TRUE(drive_value(engine::save_disk_state(*disk)));
    }
    ASSERT_FALSE(state::local_state_exists_at(cache_ / "pending" / id));
    ASSERT_FALSE(std::filesystem::is_empty(cache_ / "chunks" / id / "staging"));
    std::filesystem::remove(log_);

    EXPECT_EQ(run(), (std::vector<std::string>{"sync.riprende disco=" + id +
                                                   " chunk_da_caricare=1 (drenaggio in background)",
                                               "sync.ripresa esaminati=1 ripresi=1", kDone}));
}

TEST_F(SyncResumeTest, TheCatalogIsReadWithTheSessionLockReleased) {
    sign_in();
    add_disk("Senza cache");
    // Adding the disk has read the catalog as well, so the count starts again here.
    catalog_reads_ = 0;

    EXPECT_EQ(run(), (std::vector<std::string>{"sync.ripresa esaminati=1 ripresi=0", kDone}));
    // The run's listing, then the disk's opening.
    EXPECT_GE(catalog_reads_, 2U);
    EXPECT_EQ(catalog_reads_under_session_, 0U);
}

TEST_F(SyncResumeTest, TwoRunsStartedTogetherLogOneAfterTheOther) {
    sign_in();
    add_disk("Senza cache");
    boost::asio::io_context io;
    // Both runs are queued before the loop starts. If they overlapped, the lines would mix or both
    // runs would report one disk examined.
    spawn_sync_resume(io.get_executor(), app_);
    spawn_sync_resume(io.get_executor(), app_);
    io.run();
    // The first opening gives the disk its empty chunk cache, so the second run passes it over.
    const std::vector<std::string> two_runs{"sync.ripresa esaminati=1 ripresi=0", kDone,
                                            "sync.ripresa esaminati=0 ripresi=0", kDone};
    EXPECT_EQ(timing_lines(log_), two_runs);
}

TEST(BackgroundSnapshotIntervalTest, TheDisksThenTheConfiguredThenTheDefaultWhileOnline) {
    struct Case {
        bool online;
        std::optional<std::uint64_t> disk;
        std::optional<std::uint64_t> configured;
        std::optional<std::uint64_t> expected;
    };
    // The disk's own 60 wins over the configured 120, which wins over the default of 3600, one
    // hour. Offline there is no interval, even though both values are set.
    const Case cases[] = {
        {true, 60, 120, 60},
        {true, std::nullopt, 120, 120},
        {true, std::nullopt, std::nullopt, 3600},
        {false, 60, 120, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(background_snapshot_interval(c.online, c.disk, c.configured), c.expected);
    }
}

TEST(AutoSnapshotSettingsTest, AnAbsentIntervalSwitchesAutomaticSnapshotsOff) {
    const mount::SnapshotPolicy on = auto_snapshot_settings(600);
    EXPECT_EQ(on.enabled, 1U);
    EXPECT_EQ(on.interval_secs, 600U);
    // The limits for thinning out snapshots are fixed and don't follow the interval: 86400 seconds
    // are one day, 2592000 are 30 days and 31536000 are 365 days.
    EXPECT_EQ(on.hourly_until_secs, 86400U);
    EXPECT_EQ(on.daily_until_secs, 2592000U);
    EXPECT_EQ(on.weekly_until_secs, 31536000U);
    EXPECT_EQ(on.prune_min_age_secs, 2592000U);
    EXPECT_EQ(auto_snapshot_settings(std::nullopt).enabled, 0U);
}

}  // namespace
}  // namespace velmora::app::sync_resume_test
