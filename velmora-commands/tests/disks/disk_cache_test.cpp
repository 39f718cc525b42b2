/*
 * Exercises cache_stats, set_offline and unpin_offline on a cloud disk served by a test service
 * that counts requests and can be told to fail. The fixture publishes a disk and then empties its
 * chunk cache, so the first pin has to fetch. Tests judge a command by its answer, by the requests
 * it caused, by the pinned bytes reported afterwards and by the lines in the diagnostic log. The
 * last test sends the same commands as JSON frames through a running app.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/arguments.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "cloud_space.hpp"

namespace velmora::commands::disk_cache_test {
namespace {

using storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// One seed gives the same 5000 bytes on each call, so files written with equal seeds have equal
// content and can share chunks.
Bytes noise(std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(5000);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// The same objects under another id, as a provider account whose id changed.
class RenamedBackend final : public storage::ForwardingBackend {
  public:
    // Calls go through to the inner backend and only the id differs, so objects stored under the
    // old id are still there under the new one.
    RenamedBackend(std::shared_ptr<storage::StorageBackend> inner, std::string id)
        : ForwardingBackend(std::move(inner)), id_(std::move(id)) {}
    [[nodiscard]] std::string id() const override { return id_; }

  private:
    std::string id_;
};

const std::string kNotCached = app::i18n_error(
    "err.offline.non_cached", {},
    "Questo disco non è in modalità Cached: la disponibilità offline non è applicabile.");

// Holds a signed-in AppState and the published disk "Nuvola". The helpers wrap the commands so
// that a test mostly names a path and a flag.
class DiskCacheTest : public ::testing::Test {
  protected:
    DiskCacheTest() {
        // Set before the disk is made and the commands run, so that their diagnostic lines land in
        // the file that log_lines reads.
        env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
        cloud.sign_in(*state);
        make_disk("Nuvola");
    }

    // A cloud disk with files in "a", "a/sub" and "ab" that share chunks, published, its chunk
    // cache emptied: a/1 and ab/4 hold one content, a/2 and a/sub/3 another, c a third.
    void make_disk(const std::string& name, const engine::Space* in = nullptr) {
        // Without `in` the disk goes through the session's own cloud space; a space from space_on
        // stores its chunks elsewhere but lists the disk in the same catalog.
        const engine::Space& space = in ? *in : *cloud.space;
        ASSERT_TRUE(run_task(engine::open_disk(space, name)));
        auto disk = run_task(engine::open_existing_disk(space, name));
        ASSERT_TRUE(disk) << disk.error().message();
        ASSERT_TRUE(disk->chunk_cache);
        // Parents come first: "/a" must exist before "/a/sub".
        for (const std::string folder_path : {"/a", "/a/sub", "/ab"}) {
            ASSERT_TRUE(engine::disk_make_dir(*disk, folder_path));
        }
        const std::pair<std::string, std::uint32_t> files[] = {
            {"/a/1", 1}, {"/a/2", 2}, {"/a/sub/3", 2}, {"/ab/4", 1}, {"/c", 3}};
        for (const auto& [path, seed] : files) {
            const auto written =
                run_task(engine::stage_file_content(*disk, path, noise(seed), true));
            ASSERT_TRUE(written) << written.error().message();
        }
        const auto published = run_task(engine::publish_changes(*disk, "sync", "sync", 1));
        ASSERT_TRUE(published) << published.error().message();
        // Writing can leave chunks in the cache. Emptying it makes the next pin fetch them, which
        // the GET counts rely on.
        state::cache_clear(*disk->chunk_cache);
        // ASSERT macros need a void function, so the id is handed over through this member. A
        // second make_disk replaces it.
        disk_id = state::disk_id_text(disk->disk_id);
    }

    void make_ephemeral(const std::string& name) {
        ASSERT_TRUE(run_task(state::update_disk_catalog(
            cloud.space->records(),
            [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
                for (state::DiskEntry& entry : entries) {
                    // Changes the mode in the catalog alone, on a disk that is already published;
                    // other entries stay as they are.
                    if (entry.name == name) entry.mode = state::DiskMode::Ephemeral;
                }
                return {};
            })));
    }

    // A cloud space over the same records whose default storage is `backend`.
    std::shared_ptr<engine::Space> space_on(std::shared_ptr<storage::StorageBackend> backend) {
        auto space = engine::new_space(cloud.space->master_key(), cloud.client, std::move(backend));
        // One data part and no parity, so the single backend given here is enough for a disk.
        engine::set_space_default_redundancy(*space, 1, 0);
        engine::set_space_chunk_cache(*space, folder.path() / "cache", engine::kChunkCacheBudget);
        return space;
    }

    // The answer is the number of files the path covers, not the number of chunks fetched or pins
    // changed.
    std::expected<std::uint64_t, std::string> set(const std::string& path, bool pinned,
                                                  const std::string& name = "Nuvola") {
        return run_task(set_offline(*state, name, path, pinned));
    }

    std::optional<CacheStats> stats(const std::string& name = "Nuvola") {
        auto answer = run_task(cache_stats(*state, name));
        EXPECT_TRUE(answer) << answer.error();
        // A failed command and an ephemeral disk both come back as nullopt; the EXPECT above tells
        // them apart by failing the test on an error.
        return answer ? *answer : std::nullopt;
    }

    [[nodiscard]] std::size_t chunk_gets() const { return cloud.requests("GET", "/v1/chunk"); }

    [[nodiscard]] std::vector<std::string> log_lines() const {
        std::ifstream log(folder.path() / "diag.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            // Keeps just the lines of the offline commands. If the log was never written, the
            // stream fails at once and the list is empty.
            if (line.starts_with("[timing] offline:")) lines.push_back(line);
        }
        return lines;
    }

    // Declared first because the cloud and the state below build their paths from it; members are
    // initialised in this order and destroyed in reverse.
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    testing::CloudSpace cloud{folder.path() / "cache"};
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    std::string disk_id;
};

TEST_F(DiskCacheTest, PinningCountsTheFilesAndFetchesEachSharedChunkOnce) {
    const auto empty = stats();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pinned_bytes, 0u);
    EXPECT_EQ(empty->cap, engine::kChunkCacheBudget);

    const std::size_t gets = chunk_gets();
    EXPECT_EQ(set("/", true), 5u);
    // Five files carry seeds 1, 2, 2, 1 and 3, hence three contents and three fetches.
    EXPECT_EQ(chunk_gets(), gets + 3) << "three distinct chunks";
    // An empty path means the root, just as "/" does.
    EXPECT_EQ(set("", true), 5u);
    EXPECT_EQ(chunk_gets(), gets + 3) << "pinned chunks are not fetched again";
    const auto pinned = stats();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->entries, 3u);
    EXPECT_GT(pinned->bytes, 0u);
    EXPECT_EQ(pinned->pinned_bytes, pinned->bytes);
    // Each of the two pins logs one line, the second too, although it fetched nothing.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>(2, "[timing] offline: disco=" + disk_id + " file=5"));
    EXPECT_FALSE(app::has_operation(*state, "cloud", "Nuvola"));

    struct Unpin {
        std::string path;
        std::uint64_t files;
    };
    // "a" covers a/1, a/2 and a/sub/3 but not ab/4, so matching stops at folder borders and is not
    // a plain text prefix. "/a/" gives 3 again: files are counted even when their pins are already
    // gone.
    for (const Unpin& unpin : {Unpin{"a", 3}, Unpin{"/a/", 3}, Unpin{"ab", 1}, Unpin{"a/sub", 1}}) {
        EXPECT_EQ(set(unpin.path, false), unpin.files) << unpin.path;
    }
    const auto unpinned = stats();
    ASSERT_TRUE(unpinned);
    // Only c is still pinned by now, and its chunk is one of the three in the cache.
    EXPECT_LT(unpinned->pinned_bytes, pinned->pinned_bytes) << "c stays pinned";
    EXPECT_GT(unpinned->pinned_bytes, 0u);
    EXPECT_EQ(unpinned->bytes, pinned->bytes) << "unpinning keeps the chunks";
    EXPECT_EQ(log_lines().size(), 2u) << "unpinning logs nothing";
}

TEST_F(DiskCacheTest, UnpinningOneFileNeedsAFileAndNoPins) {
    // Unpinning a file that was never pinned succeeds and is no error.
    EXPECT_EQ(run_task(unpin_offline(*state, "Nuvola", "c")), (std::expected<void, std::string>{}));
    EXPECT_EQ(set("c", true), 1u);
    EXPECT_EQ(run_task(unpin_offline(*state, "Nuvola", "/c")),
              (std::expected<void, std::string>{}));
    EXPECT_EQ(stats()->pinned_bytes, 0u);
    // Unlike set_offline, which accepts folders, this command takes one file and answers an error
    // for a folder.
    const auto folder_path = run_task(unpin_offline(*state, "Nuvola", "a"));
    ASSERT_FALSE(folder_path);
    EXPECT_TRUE(folder_path.error().starts_with("fat: ")) << folder_path.error();
}

TEST_F(DiskCacheTest, AnEphemeralDiskHasNoCacheToReportOrPin) {
    make_disk("Volatile");
    make_ephemeral("Volatile");
    // The lack of a cache is a successful answer without a value here, while pinning and unpinning
    // below refuse with a text.
    EXPECT_EQ(stats("Volatile"), std::nullopt);
    EXPECT_EQ(set("/", true, "Volatile"), std::unexpected(kNotCached));
    EXPECT_EQ(set("/", false, "Volatile"), std::unexpected(kNotCached));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(DiskCacheTest, AFailedFetchAnswersItsTextAndLeavesNoOperationNorLogLine) {
    // The pin is bound to meet this failure, since the cache starts empty and the chunks must come
    // from the service.
    cloud.service.script({.method = "GET", .path = "/v1/chunk", .status = 500});
    const auto failed = set("a", true);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_FALSE(failed.error().starts_with("\x01")) << "the engine's plain text";
    // The operation opened for the pin has to end on the failing path as well, or the disk would
    // stay marked as busy.
    EXPECT_FALSE(app::has_operation(*state, "cloud", "Nuvola"));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(DiskCacheTest, TheirOwnOpeningNeverStoresTheDiskEvenWhenItsPlacementIsRealigned) {
    const auto account = std::make_shared<storage::MemoryBackend>("dropbox:vecchio");
    make_disk("Ruotato", space_on(account).get());
    // The disk was stored under the old id. The session now sees the same objects under a new one,
    // so the recorded placement no longer matches and an opening has to realign it.
    state->session.session.cloud->space =
        space_on(std::make_shared<RenamedBackend>(account, "dropbox:nuovo"));
    // Counted after the set-up, whose own stores must not hide one made by the commands.
    const std::size_t stores = cloud.requests("PUT", "/v1/blob");
    const std::size_t removals = cloud.requests("DELETE", "/v1/blob");

    EXPECT_TRUE(stats("Ruotato"));
    EXPECT_EQ(set("/", true, "Ruotato"), 5u);
    EXPECT_EQ(set("a", false, "Ruotato"), 3u);
    EXPECT_EQ(run_task(unpin_offline(*state, "Ruotato", "c")),
              (std::expected<void, std::string>{}));
    EXPECT_EQ(cloud.requests("PUT", "/v1/blob"), stores);
    EXPECT_EQ(cloud.requests("DELETE", "/v1/blob"), removals);

    // The opening that may store realigns and stores this disk's state.
    ASSERT_TRUE(
        run_task(engine::open_existing_disk(*state->session.session.cloud->space, "Ruotato")));
    // Proves that a realignment was really due; without it, the equal counters above would say
    // nothing.
    EXPECT_GT(cloud.requests("PUT", "/v1/blob"), stores);
}

TEST_F(DiskCacheTest, AnUnknownNameCreatesNoDisk) {
    const auto catalog = cloud.service.blob("catalog");
    // Without this check, two missing blobs would compare as equal at the end.
    ASSERT_TRUE(catalog);
    const std::string not_found = "disco non trovato";
    EXPECT_EQ(run_task(cache_stats(*state, "Nessuno")), std::unexpected(not_found));
    EXPECT_EQ(set("/", true, "Nessuno"), std::unexpected(not_found));
    EXPECT_EQ(set("/", false, "Nessuno"), std::unexpected(not_found));
    EXPECT_EQ(run_task(unpin_offline(*state, "Nessuno", "c")), std::unexpected(not_found));
    EXPECT_EQ(cloud.service.blob("catalog"), catalog);

    // Dropping the session's cloud part is enough to sign out. The answer then changes even for a
    // disk that exists.
    state->session.session.cloud.reset();
    EXPECT_EQ(run_task(cache_stats(*state, "Nuvola")),
              std::unexpected("Non connesso a un account Velmora."));
}

TEST_F(DiskCacheTest, OverTheBridgeTheStatsAreARecordAndAWrongFlagIsRefusedBeforeTheBody) {
    desktop::Builder builder;
    builder.manage(state).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    // Sends one frame and returns the first reply that is not about a window. The fixed text is
    // returned when the page gets no further message, so a silent app fails the comparison.
    const auto answer = [&page](const std::string& frame) {
        page.send_text(frame);
        for (auto text = page.next_text(); text; text = page.next_text()) {
            if (text->find("__window") == std::string::npos) return *text;
        }
        return std::string("(nessuna risposta)");
    };
    // The whole reply is compared as text, so the order of the fields counts too. The zeros follow
    // from the emptied cache.
    EXPECT_EQ(answer(R"({"id":1,"cmd":"cache_stats","args":{"name":"Nuvola"}})"),
              R"({"id":1,"ok":true,"value":{"entries":0,"bytes":0,"pinned_bytes":0,"cap":)" +
                  std::to_string(engine::kChunkCacheBudget) + "}}");
    const std::size_t gets = chunk_gets();
    // "yes" is a string where a boolean is expected, so decoding the arguments fails and
    // set_offline never starts. The unchanged GET count below confirms it. dump() adds the quotes
    // and escapes the error text, as the reply does.
    EXPECT_EQ(
        answer(
            R"({"id":2,"cmd":"set_offline","args":{"name":"Nuvola","path":"/","pinned":"yes"}})"),
        R"({"id":2,"ok":false,"error":)" +
            nlohmann::json(invalid_args_text("pinned", "set_offline",
                                             "invalid type: string, expected a boolean"))
                .dump() +
            "}");
    EXPECT_EQ(chunk_gets(), gets);
    // The refused frame leaves the connection usable: the next one pins c and answers 1, for one
    // file.
    EXPECT_EQ(
        answer(R"({"id":3,"cmd":"set_offline","args":{"name":"Nuvola","path":"c","pinned":true}})"),
        R"({"id":3,"ok":true,"value":1})");
}

}  // namespace
}  // namespace velmora::commands::disk_cache_test
