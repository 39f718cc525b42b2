// What an fsync acknowledged survives the drive's process being killed right after: the program
// velmora-mount-disk is killed with SIGKILL as soon as a round of fsync'd writes has returned, and
// the next mount reads back every acknowledged file byte for byte. A round writes new files of
// every staging path (a small file, one of several chunks, one that streams), rewrites a file
// with O_TRUNC, and saves a document the way editors do: a temporary file fsync'd, renamed over
// the old one, the folder fsync'd: on a local disk, a 4+2 disk over six local back ends, and once
// on a disk whose fragments go to a WebDAV server (Apache on 127.0.0.1, started here). Skipped
// where /dev/fuse cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <velmora/mount/testing/synced_writes.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disk_process.hpp"

namespace velmora::mount::fsync_kill_mount_test {
namespace {

using testing::DiskProcess;
using testing::random_bytes;
using testing::sync_folder;
using testing::write_synced;
namespace fsys = std::filesystem;

// Small enough that the largest file of a round streams through the write path's window.
constexpr std::string_view kFileBound = "--file-bound=1048576";

// The content each path was last acknowledged with, by path below the drive.
using Acknowledged = std::map<std::string, std::string>;

std::string read_whole(const fsys::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sizes of the new files of a round: one piece, several chunks, more than the write window.
constexpr std::array<std::size_t, 3> kNewFileSizes = {3001, 700 * 1024, 1300 * 1024};

// One round of durable writes; each path's content goes into `acknowledged` once its fsyncs
// returned success.
void durable_round(const fsys::path& drive, int round, std::mt19937_64& random,
                   Acknowledged& acknowledged) {
    const std::string name = std::to_string(round);
    const std::string fresh = "new/" + name + ".bin";
    const std::string bytes = random_bytes(kNewFileSizes[round % kNewFileSizes.size()], random);
    ASSERT_EQ(write_synced(drive / fresh, bytes, O_CREAT | O_EXCL), 0) << fresh;
    acknowledged[fresh] = bytes;

    // Long and short by turns, so that a rewrite is cut as well as grown.
    const std::string rewrite = random_bytes(round % 2 == 0 ? 90000 : 17, random);
    ASSERT_EQ(write_synced(drive / "rewritten.txt", rewrite, O_CREAT | O_TRUNC), 0);
    acknowledged["rewritten.txt"] = rewrite;

    const std::string document = "document " + name + "\n" + random_bytes(4000, random);
    ASSERT_EQ(write_synced(drive / "docs/saved.doc.tmp", document, O_CREAT | O_TRUNC), 0);
    ASSERT_EQ(::rename((drive / "docs/saved.doc.tmp").c_str(), (drive / "docs/saved.doc").c_str()),
              0);
    ASSERT_EQ(sync_folder(drive / "docs"), 0);
    acknowledged["docs/saved.doc"] = document;
}

void expect_acknowledged(const fsys::path& drive, const Acknowledged& acknowledged, int round) {
    for (const auto& [path, bytes] : acknowledged) {
        const std::string read = read_whole(drive / path);
        EXPECT_TRUE(read == bytes) << "round " << round << ": " << path << " reads " << read.size()
                                   << " bytes, " << bytes.size() << " were acknowledged";
    }
    EXPECT_FALSE(fsys::exists(drive / "docs/saved.doc.tmp")) << "round " << round;
}

struct Layout {
    std::string name;
    std::vector<std::string> options;
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class FsyncKillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }

    std::unique_ptr<DiskProcess> mount(const std::vector<std::string>& options) {
        auto process = std::make_unique<DiskProcess>(
            folder_.path() / "data", folder_.path() / "drives", "K:", 1000, options);
        EXPECT_TRUE(process->wait_until_mounted()) << process->errors();
        return process;
    }

    // The next mount after a kill reads "kept.bin" whole as one of its two versions.
    void expect_one_version(const std::vector<std::string>& options, const std::string& old_bytes,
                            const std::string& new_bytes) {
        auto disk = mount(options);
        const std::string read = read_whole(disk->drive() / "kept.bin");
        EXPECT_TRUE(read == old_bytes || read == new_bytes)
            << "reads " << read.size() << " bytes of neither version";
        disk->stop();
    }

    // Rounds of fsync'd writes, each ended by a kill the moment its last fsync returned, each
    // but the first begun by reading back all that the earlier ones acknowledged.
    void kill_after_fsyncs(const std::vector<std::string>& options, int rounds) {
        std::mt19937_64 random(20261224);
        Acknowledged acknowledged;
        for (int round = 0; round <= rounds; ++round) {
            auto disk = mount(options);
            if (HasFatalFailure()) return;
            expect_acknowledged(disk->drive(), acknowledged, round);
            if (HasFailure() || round == rounds) return;
            if (round == 0) {
                fsys::create_directories(disk->drive() / "new");
                fsys::create_directories(disk->drive() / "docs");
                ASSERT_EQ(sync_folder(disk->drive()), 0);
            }
            durable_round(disk->drive(), round, random, acknowledged);
            disk->kill_outright();
            if (HasFatalFailure()) return;
        }
    }

    storage::testing::TempFolder folder_;
};

// A rewrite through O_TRUNC that no fsync acknowledged, cut by the kill after another file's
// fsync stored the state: the file reads as its acknowledged version or as the rewrite, never
// empty, whether its content is held whole or streams.
TEST_F(FsyncKillTest, AnUnacknowledgedRewriteReadsAsTheOldOrTheNewBytesNeverEmpty) {
    const std::vector<std::string> options = {std::string(kFileBound)};
    std::mt19937_64 random(97);
    for (const std::size_t size : {std::size_t{5000}, std::size_t{1300 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string old_bytes = random_bytes(size, random);
        const std::string new_bytes = random_bytes(size, random);
        {
            auto disk = mount(options);
            ASSERT_EQ(write_synced(disk->drive() / "kept.bin", old_bytes, O_CREAT | O_TRUNC), 0);
            // A reader of the file closes after the truncation, before the new bytes come.
            const int reader = ::open((disk->drive() / "kept.bin").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const int rewrite =
                ::open((disk->drive() / "kept.bin").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(rewrite, 0);
            ::close(reader);
            ASSERT_EQ(write_synced(disk->drive() / "other.txt", "other", O_CREAT | O_TRUNC), 0);
            ASSERT_EQ(::write(rewrite, new_bytes.data(), new_bytes.size()),
                      static_cast<ssize_t>(new_bytes.size()));
            ASSERT_EQ(write_synced(disk->drive() / "other.txt", "other", O_CREAT | O_TRUNC), 0);
            disk->kill_outright();
            ::close(rewrite);
        }
        expect_one_version(options, old_bytes, new_bytes);
    }
}

// The open that wrote and fsync'd the old bytes ends only after the truncation: its program
// holds a duplicate of the descriptor, so the kernel's release of that open comes late.
TEST_F(FsyncKillTest, AnEarlierWritersLateReleaseLeavesTheRewriteNeverEmpty) {
    const std::vector<std::string> options = {std::string(kFileBound)};
    std::mt19937_64 random(4242);
    const std::string old_bytes = random_bytes(5000, random);
    const std::string new_bytes = random_bytes(5000, random);
    {
        auto disk = mount(options);
        const fsys::path kept = disk->drive() / "kept.bin";
        const int earlier = ::open(kept.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(earlier, 0);
        ASSERT_EQ(::write(earlier, old_bytes.data(), old_bytes.size()),
                  static_cast<ssize_t>(old_bytes.size()));
        ASSERT_EQ(::fsync(earlier), 0);
        const int held = ::dup(earlier);
        ASSERT_GE(held, 0);
        ::close(earlier);
        const int rewrite = ::open(kept.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(rewrite, 0);
        ASSERT_EQ(write_synced(disk->drive() / "other.txt", "other", O_CREAT | O_TRUNC), 0);
        ASSERT_EQ(::write(rewrite, new_bytes.data(), new_bytes.size()),
                  static_cast<ssize_t>(new_bytes.size()));
        disk->kill_outright();
        ::close(rewrite);
        ::close(held);
    }
    expect_one_version(options, old_bytes, new_bytes);
}

// A new file its program fsync'd and still holds open when the process dies (a database, a log)
// was acknowledged: the next mount leaves it at its path, not taken for a copy the crash cut off.
TEST_F(FsyncKillTest, ANewFileFsyncedButStillOpenStaysInPlace) {
    const std::vector<std::string> options = {std::string(kFileBound)};
    std::mt19937_64 random(1224);
    for (const std::size_t size : {std::size_t{5000}, std::size_t{1300 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string bytes = random_bytes(size, random);
        {
            auto disk = mount(options);
            const int fd = ::open((disk->drive() / "open.db").c_str(),
                                  O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ASSERT_EQ(::fsync(fd), 0);
            disk->kill_outright();
            ::close(fd);
        }
        auto disk = mount(options);
        EXPECT_TRUE(read_whole(disk->drive() / "open.db") == bytes);
        disk->stop();
    }
}

class FsyncKillLayoutTest : public FsyncKillTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(FsyncKillLayoutTest, EveryFsyncedFileReadsBackAfterTheProcessIsKilled) {
    std::vector<std::string> options = GetParam().options;
    options.emplace_back(kFileBound);
    kill_after_fsyncs(options, 20);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FsyncKillLayoutTest,
                         ::testing::Values(Layout{"Local", {}},
                                           Layout{"FourPlusTwo",
                                                  {"--redundancy=4+2", "--backends=6"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FsyncKillTest, FsyncedFilesOnAWebDavDiskReadBackAfterTheProcessIsKilled) {
    auto server = webdav::testing::ApacheDavServer::start("utente", "segreto");
    ASSERT_TRUE(server) << server.error();
    ::setenv("VELMORA_WEBDAV_USER", "utente", 1);
    ::setenv("VELMORA_WEBDAV_PASSWORD", "segreto", 1);
    kill_after_fsyncs({"--webdav=" + (*server)->url(), std::string(kFileBound)}, 1);
}

}  // namespace
}  // namespace velmora::mount::fsync_kill_mount_test
