// The four file-version commands over the bridge, on a cloud disk mounted online on a real
// drive (its mount records a version at each cleanup of a changed file).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "../disks/cloud_space.hpp"
#include "../drive_space.hpp"
#include "state_writes.hpp"
#include "version_page.hpp"

namespace velmora::commands::file_versions_mount_test {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using storage::testing::run_task;
using testing::Answer;
using testing::failed;
using namespace std::chrono_literals;

const std::string kMountFirst = "Monta il disco per vedere le versioni dei file.";
const std::string kNotKept = "core: versione del file non trovata";

// Reads in binary so that no byte is translated; a file that cannot be opened gives an empty text.
std::string content_of(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Directory iteration has no defined order, so the names are sorted before a test compares them
// with a list.
std::vector<stdfs::path> entries_of(const stdfs::path& folder) {
    std::vector<stdfs::path> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Keeps the cloud disk "Nuvola" mounted on Z: for each test. Files are changed through the drive,
// as a program would do it, and the commands are called through the page; both work on the one
// mount in the shared state, which the helpers also read directly to see what it has recorded.
class FileVersionsOnADriveTest : public testing::DriveSpaceTest {
  protected:
    void SetUp() override {
        // Checked before anything is mounted, so that a machine without FUSE skips the test
        // instead of failing it.
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        cloud.sign_in(*state);
        // The mount needs the signed-in account, so the sign-in comes first; the folder "a" is
        // then created through the mounted drive.
        ASSERT_TRUE(mount("Nuvola", "Z:", "cloud"));
        stdfs::create_directories(drive() / "a");
        page.emplace(state);
    }

    [[nodiscard]] stdfs::path drive() const { return root() / "Z"; }

    // Without a node the arguments suit the list command; the other three need one. Passing
    // "local" as the space names a disk that is not mounted, since "Nuvola" is mounted from the
    // cloud.
    static json args(const std::string& path, std::optional<std::string> node = std::nullopt,
                     const std::string& space = "cloud") {
        json made = {{"name", "Nuvola"}, {"space", space}, {"path", path}};
        if (node) made["node"] = *node;
        return made;
    }

    Answer call(const std::string& name, const json& arguments) {
        return page->call(name, arguments);
    }

    // The file's versions as the command lists them, newest first.
    json listed(const std::string& path) {
        const Answer answer = call("live_file_versions", args(path));
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? json::parse(answer.text) : json::array();
    }

    // The file rewritten through the drive with a content it never had; its cleanup records
    // the version, which the list shows within a few seconds.
    void write(const std::string& path, const std::string& text) {
        // The newest version is read before the write, as the wait below ends when it changes. For
        // a file that does not exist yet it is nullopt, which the first recorded version already
        // differs from.
        const std::optional<Hash> before = newest_version(path);
        // The leading slash is cut because joining an absolute path would replace the drive's
        // folder. The stream is a temporary, so the file is closed at the end of this statement
        // and its cleanup can run before the polling starts.
        std::ofstream(drive() / path.substr(1), std::ios::binary | std::ios::trunc) << text;
        // Polls every 20 ms for at most 5 seconds. Writing the content the file already has would
        // leave the same node in front, run into the deadline and fail the check below.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (newest_version(path) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(newest_version(path), before) << "no version recorded for " << path;
    }

    // Asks the mount directly and not through the command, so write does not depend on the list it
    // prepares. A path that fails to resolve and a file without versions both give nullopt.
    std::optional<Hash> newest_version(const std::string& path) {
        const auto versions = mount::file_versions_locked(
            mount::mount_handle_clone(*mounted("Nuvola", "cloud")), path);
        if (!versions || versions->empty()) return std::nullopt;
        return versions->front().node;
    }

    // The nodes of the file's versions, newest first.
    std::vector<std::string> nodes(const std::string& path) {
        std::vector<std::string> listed_nodes;
        for (const json& row : listed(path)) listed_nodes.push_back(row.at("node"));
        return listed_nodes;
    }

    // An error is returned with a "!" in front, so a failed read shows its reason in the
    // comparison and does not pass for a content.
    std::string stored_text(const std::string& path) {
        const auto bytes = mount::current_text_locked(
            mount::mount_handle_clone(*mounted("Nuvola", "cloud")), path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "!" + bytes.error();
    }

    // The version's chunks dropped from the opened plaintexts the rewrite left, so its export
    // fetches every one.
    void forget_opened_chunks(const std::string& version) {
        // The file table and the cache belong to the running mount, so its mutex is held for the
        // whole walk. The chunks are found through the version's node, because the current node of
        // the file names other chunks.
        mount::SharedFs& shared = *mounted("Nuvola", "cloud")->fs;
        std::lock_guard lock(shared.mutex);
        const state::OpenDisk& disk = shared.state.disk;
        const auto node = disk.fat.fat_node_by_hash(*state::parse_hash_hex(version));
        ASSERT_TRUE(node);
        for (const auto& chunk : (*node)->chunks) disk.plain_cache->remove(chunk.id);
    }

    testing::CloudSpace cloud;
    // Made in SetUp once the mount is there, so it stays empty when the test is skipped.
    std::optional<testing::VersionPage> page;
};

// Two entries that cannot be shown are added to the file's history by hand next to the three real
// ones, and the list must come back with the three alone.
TEST_F(FileVersionsOnADriveTest, TheListIsNewestFirstAndSkipsEmptyAndMissingNodes) {
    for (const std::string text : {"1", "22", "333"}) write("/a/b.txt", text);
    {
        mount::SharedFs& shared = *mounted("Nuvola", "cloud")->fs;
        std::lock_guard lock(shared.mutex);
        state::OpenDisk& disk = shared.state.disk;
        const InodeId inode = *disk.fat.fat_resolve_path("/a/b.txt");
        // This node is in the table but has no content, while the hash filled with 0xab belongs to
        // no node at all; the list has to pass over both.
        const Hash empty = disk.fat.fat_put_node(state::FileNode{});
        Hash gone;
        gone.bytes.fill(0xab);
        disk.inode_versions[inode].push_back({empty, 7});
        disk.inode_versions[inode].push_back({gone, 8});
    }
    const json versions = listed("/a/b.txt");
    ASSERT_EQ(versions.size(), 3u) << versions;
    std::vector<std::uint64_t> sizes;
    for (const json& row : versions) {
        EXPECT_EQ(row.at("node").get<std::string>().size(), 64u);
        // The bound lies in 2020, in seconds, so the times of the added entries, 7 and 8, could
        // not pass it.
        EXPECT_GT(row.at("at").get<std::uint64_t>(), 1'600'000'000u);
        sizes.push_back(row.at("size"));
    }
    // Each text has its own length, so the sizes identify the versions: "333", "22", "1" from
    // newest to oldest.
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{3, 2, 1}));
    // Parsed again as ordered_json because plain json sorts its keys and would hide the order in
    // which the command writes them.
    const auto in_order =
        nlohmann::ordered_json::parse(call("live_file_versions", args("/a/b.txt")).text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : in_order.at(0).items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"node", "at", "size"}));

    // A folder and a file that never had content exist and simply have no versions, so the answer
    // is an empty list; a path that is not there is an error.
    EXPECT_EQ(call("live_file_versions", args("/a")), "[]");
    std::ofstream(drive() / "mai.txt");
    EXPECT_EQ(call("live_file_versions", args("/mai.txt")), "[]");
    EXPECT_EQ(call("live_file_versions", args("/a/c.txt")), failed("core: fat: non trovato"));
    EXPECT_EQ(call("live_file_versions", args("/a/b.txt", std::nullopt, "local")),
              failed(kMountFirst));
    EXPECT_EQ(call("live_file_versions", {{"name", "Nuvola"}, {"space", "cloud"}}).ok, false);
}

// Changes 0 to 100 make 101 versions, so the first one drops out. The newest, "versione 100", has
// 12 bytes and the oldest one kept, "versione 1", has 10.
TEST_F(FileVersionsOnADriveTest, AFileChanged101TimesKeepsItsNewest100Versions) {
    for (int change = 0; change < 101; ++change)
        write("/a/b.txt", "versione " + std::to_string(change));
    const json versions = listed("/a/b.txt");
    ASSERT_EQ(versions.size(), state::kMaxFileVersions);
    EXPECT_EQ(versions.front().at("size"), std::string("versione 100").size());
    EXPECT_EQ(versions.back().at("size"), std::string("versione 1").size());
}

TEST_F(FileVersionsOnADriveTest, ARestoreAddsARowOnlyForAnOlderVersion) {
    for (const std::string text : {"uno", "due!", "tre!!"}) write("/a/b.txt", text);
    write("/a/altro.txt", "altro");
    // Newest first: before[0] is "tre!!", before[1] is "due!" and before[2] is "uno".
    const std::vector<std::string> before = nodes("/a/b.txt");
    ASSERT_EQ(before.size(), 3u);

    EXPECT_EQ(call("live_file_version_restore", args("/a/b.txt", before[0])), "null");
    EXPECT_EQ(nodes("/a/b.txt"), before) << "the newest adds no row";
    // The node is accepted in capitals too. Restoring "uno" puts its node in front as a new row
    // and keeps the old row, so three rows become four and the same node appears twice.
    EXPECT_EQ(call("live_file_version_restore", args("/a/b.txt", upper(before[2]))), "null");
    EXPECT_EQ(stored_text("/a/b.txt"), "uno");
    const std::vector<std::string> after = nodes("/a/b.txt");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.front(), before[2]);
    // "uno" is now the newest version, so restoring it again is the same case as before[0] above.
    EXPECT_EQ(call("live_file_version_restore", args("/a/b.txt", before[2])), "null");
    EXPECT_EQ(nodes("/a/b.txt").size(), 4u) << "the same one again adds none";

    // The node is a real version, but of "/a/altro.txt", so it is refused for this file. For
    // "/a/c.txt" the path itself fails to resolve, which gives a different error.
    EXPECT_EQ(call("live_file_version_restore", args("/a/b.txt", nodes("/a/altro.txt")[0])),
              failed(kNotKept));
    EXPECT_EQ(call("live_file_version_restore", args("/a/c.txt", before[1])),
              failed("core: fat: non trovato"));
    EXPECT_EQ(call("live_file_version_restore", args("/a/b.txt", before[1], "local")),
              failed(kMountFirst));
    EXPECT_EQ(stored_text("/a/b.txt"), "uno");
}

TEST_F(FileVersionsOnADriveTest, ARestoreWhoseStoreFailsLeavesTheOldContentForTheNextSave) {
    for (const std::string text : {"uno", "due!"}) write("/a/b.txt", text);
    const std::vector<std::string> before = nodes("/a/b.txt");
    // The service answers the blob upload with a 500, so the restore cannot store the changed
    // state. The mount must then return to "due!" with its two rows, as if the restore had not
    // been asked.
    cloud.service.script({.method = "PUT", .path = "/v1/blob", .status = 500});
    const Answer refused = call("live_file_version_restore", args("/a/b.txt", before[1]));
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("core: ")) << refused.text;
    EXPECT_EQ(stored_text("/a/b.txt"), "due!");
    EXPECT_EQ(nodes("/a/b.txt"), before);

    cloud.service.clear_faults();
    std::this_thread::sleep_for(2100ms);  // the rewrite is no copy in progress any more
    // The snapshot serves as the next save. The disk is then opened a second time from the cloud
    // space, apart from the mount, so the checks below see what was really stored and not what the
    // mount holds in memory.
    const auto saved =
        mount::snapshot_create_locked(mount::mount_handle_clone(*mounted("Nuvola", "cloud")), "");
    ASSERT_TRUE(saved) << saved.error();
    auto reopened = run_task(engine::open_existing_disk(*cloud.space, "Nuvola"));
    ASSERT_TRUE(reopened) << reopened.error().message();
    const auto stored = run_task(engine::read_file_content(*reopened, "/a/b.txt"));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "due!");
    const InodeId inode = *reopened->fat.fat_resolve_path("/a/b.txt");
    // Two rows, one for each write: the refused restore left none behind in the stored state
    // either.
    EXPECT_EQ(reopened->inode_versions.at(inode).size(), 2u);
}

TEST_F(FileVersionsOnADriveTest, AViewOpensTheVersionsFileOnlyForOneOfTheFilesVersions) {
    for (const std::string text : {"uno", "due!"}) write("/a/b.txt", text);
    write("/a/altro.txt", "altro");
    const std::string oldest = nodes("/a/b.txt")[1];
    // The opener's count is taken after the mount and the writes, so only what the calls below
    // open is measured.
    const std::size_t opened_before = explorer.folders().size();

    // The node is sent in capitals, but the folder on the drive is named with the lowercase
    // digits, as the expected path shows.
    EXPECT_EQ(call("live_file_version_view", args("/a/b.txt", upper(oldest))), "null");
    const stdfs::path version = drive() / ".velmora-versioni" / oldest / "b.txt";
    ASSERT_EQ(explorer.folders().size(), opened_before + 1);
    EXPECT_EQ(explorer.folders().back(), version);
    EXPECT_EQ(content_of(version), "uno") << "the path is the version's file on the drive";

    // In order: a node of 63 digits, a version of another file, a file that does not exist, a
    // folder, and a node of 65 digits. Each is answered with null like a view that opened, so the
    // opener's count is what tells them apart. A disk that is not mounted, by contrast, is an
    // error.
    for (const json& unopened :
         {args("/a/b.txt", oldest.substr(1)), args("/a/b.txt", nodes("/a/altro.txt")[0]),
          args("/a/c.txt", oldest), args("/a", oldest), args("/a/b.txt", oldest + "0")}) {
        EXPECT_EQ(call("live_file_version_view", unopened), "null") << unopened;
    }
    EXPECT_EQ(call("live_file_version_view", args("/a/b.txt", oldest, "local")),
              failed(kMountFirst));
    EXPECT_EQ(explorer.folders().size(), opened_before + 1) << "nothing else was started";
}

TEST_F(FileVersionsOnADriveTest, AnExportAsksTheCallingPageAndReplacesTheChosenFileWhole) {
    for (const std::string text : {"uno", "due!"}) write("/a/b.txt", text);
    const std::string oldest = nodes("/a/b.txt")[1];
    const stdfs::path saved = folder.path() / "esportati";
    stdfs::create_directories(saved);
    const stdfs::path target = saved / "b.txt";

    // The mount is checked before the dialog, so the user is not asked for a place that could not
    // be used.
    EXPECT_EQ(
        call("live_file_version_export",
             {{"name", "Assente"}, {"space", "cloud"}, {"path", "/a/b.txt"}, {"node", oldest}}),
        failed(kMountFirst));
    EXPECT_TRUE(page->dialogs().empty()) << "no dialog for a disk that is not mounted";

    // nullopt stands for a dialog the user cancelled: the command answers null and writes nothing.
    // The dialog proposes the last part of the file's path as the name.
    page->answer_dialogs(std::nullopt);
    EXPECT_EQ(call("live_file_version_export", args("/a/b.txt", oldest)), "null");
    ASSERT_EQ(page->dialogs().size(), 1u);
    EXPECT_EQ(page->dialogs()[0].at("title"), "Salva la versione del file");
    EXPECT_EQ(page->dialogs()[0].at("name"), "b.txt");
    EXPECT_TRUE(entries_of(saved).empty());

    // The file already there is longer than "uno", so writing over its start without replacing it
    // whole would leave a visible rest.
    std::ofstream(target) << "un file che c'era già, più lungo della versione";
    page->answer_dialogs(target.string());
    // The answer is the chosen path as a JSON string, so the expected text goes through dump to
    // get the same quotes and escapes.
    EXPECT_EQ(call("live_file_version_export", args("/a/b.txt", upper(oldest))),
              json(target.string()).dump());
    EXPECT_EQ(content_of(target), "uno");

    // Another connection replies first with a path of its own, and then the calling page cancels.
    // The command must wait for the reply of its own page, so the answer is null and "altrui.txt"
    // is not created.
    page->other_replies_first((saved / "altrui.txt").string());
    page->answer_dialogs(std::nullopt);
    EXPECT_EQ(call("live_file_version_export", args("/a/b.txt", oldest)), "null");
    EXPECT_EQ(entries_of(saved), std::vector<stdfs::path>{"b.txt"})
        << "the other connection's path was not taken";
}

TEST_F(FileVersionsOnADriveTest, AFailedExportKeepsTheChosenFileAndLeavesNoTemporaryFile) {
    // The large content is written first and then replaced by "breve", which makes it the older of
    // two versions, at index 1.
    write("/a/grande.bin", mount::testing::noise_text(3 << 20, 5));
    write("/a/grande.bin", "breve");
    const std::string large = nodes("/a/grande.bin")[1];
    const stdfs::path saved = folder.path() / "esportati";
    stdfs::create_directories(saved);
    const stdfs::path target = saved / "grande.bin";
    std::ofstream(target) << "il contenuto di prima";
    page->answer_dialogs(target.string());

    // The cached plaintexts have to go before the fault is set, because a chunk found in the cache
    // would need no request and the export could succeed in spite of the 500.
    forget_opened_chunks(large);
    cloud.service.script({.method = "GET", .path = "/v1/chunk", .status = 500});
    const Answer refused = call("live_file_version_export", args("/a/grande.bin", large));
    EXPECT_FALSE(refused.ok) << refused.text.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the contents, which may be 3
    // MiB long.
    EXPECT_TRUE(content_of(target) == "il contenuto di prima");
    // The chosen file is the one entry left in the folder, so whatever the export wrote beside it
    // before failing is gone.
    EXPECT_EQ(entries_of(saved), std::vector<stdfs::path>{"grande.bin"});

    // A node of 62 digits is no version of the file, and a missing path fails on the path; neither
    // call changes the chosen file.
    EXPECT_EQ(call("live_file_version_export", args("/a/grande.bin", large.substr(2))),
              failed(kNotKept));
    EXPECT_EQ(call("live_file_version_export", args("/a/nessuno.bin", large)),
              failed("core: fat: non trovato"));
    EXPECT_EQ(content_of(target), "il contenuto di prima");

    // With the fault cleared the same export succeeds, which shows that the failure above came
    // from the fetch and that it left nothing in the way of a second try.
    cloud.service.clear_faults();
    EXPECT_EQ(call("live_file_version_export", args("/a/grande.bin", large)),
              json(target.string()).dump());
    EXPECT_TRUE(content_of(target) == mount::testing::noise_text(3 << 20, 5));
}

}  // namespace
}  // namespace velmora::commands::file_versions_mount_test
