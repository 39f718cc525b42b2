/*
 * Exports a disk "Foto", spread over three storages of a local space, and reads the package back
 * record by record. The fixture writes the disk from placed chunks and from chunks staged only in
 * the cache, then runs the export with a shared control and logs each progress report. Since a
 * test's own callback runs inside the export, it can stop it, pause it or look at the folder at a
 * known count. The tests compare counts, missing ids, reports and what is left in the destination
 * folder after success, refusal or failure.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <velmora/crypto/random.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/package_format.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/transfer/package_records.hpp>

#include "key_failing_store.hpp"
#include "transfer_spaces.hpp"

namespace velmora::transfer::package_export_test {
namespace {

using namespace testing;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The chunk ids of a package's Chunk records, in file order.
std::vector<Hash> package_chunk_ids(const std::filesystem::path& path) {
    // The id is the first 32 bytes of a Chunk record's body; records of other kinds are passed
    // over.
    auto reader = PackageReader::open(path);
    EXPECT_TRUE(reader);
    EXPECT_TRUE(read_package_header(*reader));
    std::vector<Hash> ids;
    for (;;) {
        auto record = read_package_record(*reader);
        EXPECT_TRUE(record) << record.error().message();
        // A failed read ends the loop just as the end of the package does, or it could go on for
        // ever; the expectation above has by then failed the test, so a damaged package does not
        // pass for a short one.
        if (!record || !*record) return ids;
        if ((*record)->kind != PackageRecordKind::Chunk) continue;
        Hash id;
        std::copy_n((*record)->body.begin(), 32, id.bytes.begin());
        ids.push_back(id);
    }
}

Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to be comparable with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

class PackageExportTest : public ::testing::Test {
  protected:
    // `wrap` goes to the space as it is built, which lets a derived fixture put a failing store
    // around its records.
    explicit PackageExportTest(const LocalSpace::StoreWrap& wrap = {})
        : source(folder.path() / "a", master, wrap) {
        for (const char* name : {"a1", "a2", "a3"}) source.add_storage(name);
    }

    // A disk "Foto" of `files` one-chunk files, and `staged` more only in its cache.
    void write_disk(int files, int staged = 0) {
        DiskWriter writer(source, disk_id_of(0x42), {"a1", "a2", "a3"}, 4, 2);
        // Placed files use seeds from 100 and staged ones seeds from 900, so below 800 files no
        // seed is used twice and the tests can expect as many chunks as files.
        for (int i = 0; i < files; ++i)
            writer.write("f" + std::to_string(i), random_bytes(300, 100 + i));
        for (int i = 0; i < staged; ++i)
            writer.write("s" + std::to_string(i), random_bytes(300, 900 + i),
                         ChunkCopies::StagedOnly);
        writer.finish("Foto");
    }

    std::expected<ExportPackageResult, state::CoreError> export_to(
        const std::filesystem::path& destination, PackageProgress on_progress = {}) {
        return run_task(write_export_package(
            source.space(), "Foto", destination,
            [&](std::uint64_t done, std::uint64_t total) {
                // Logged before the test's action runs, so a report that triggers a stop is still
                // in the log.
                progress.emplace_back(done, total);
                if (on_progress) on_progress(done, total);
            },
            1700000000, control));
    }

    // The folder and the master key come before `source` because members are initialised in this
    // order and the space is built from both. Destruction runs the other way, so the space goes
    // before its folder.
    storage::testing::TempFolder folder;
    std::shared_ptr<const crypto::LockedKey> master =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    LocalSpace source;
    std::shared_ptr<state::OperationControl> control = std::make_shared<state::OperationControl>();
    Progress progress;
    // Not created here: the export makes missing folders itself, and a test that needs something
    // there beforehand creates the folder first.
    std::filesystem::path out = folder.path() / "out";
};

TEST_F(PackageExportTest, TwentyChunksReportEveryEighthAndTheLast) {
    write_disk(20);
    const auto result = export_to(out / "Foto.velmora");
    ASSERT_TRUE(result) << result.error().message();
    // Twenty is two steps of 8 and a rest of 4, so the closing report shows that the total is
    // reported even when it is no multiple of 8.
    EXPECT_EQ(progress, (Progress{{0, 20}, {8, 20}, {16, 20}, {20, 20}}));
    EXPECT_EQ(result->chunk, 20u);
    EXPECT_EQ(result->da_cache, 0u);
    EXPECT_EQ(package_chunk_ids(out / "Foto.velmora").size(), 20u);
}

TEST_F(PackageExportTest, ChunkWhoseFragmentsAllFailIsMissingWhileCachedOnesAreWritten) {
    write_disk(1, 1);
    for (const char* name : {"a1", "a2", "a3"}) {
        // Both ways of reading fail on all three storages, so no fragment can be had and parity
        // cannot make up for the loss.
        for (auto operation : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint})
            source.storage(name).faulty->add_fault(
                operation, storage::Fault::fail(storage::StorageError::offline()));
    }
    const state::OpenDisk disk = source.open("Foto");
    // Only the placed file's chunk has a placement; the staged one is known to the disk's files
    // alone. The single key is therefore the id expected among the missing.
    ASSERT_EQ(disk.placement.size(), 1u);
    const std::string placed = state::to_hex(disk.placement.begin()->first.bytes);

    const auto result = export_to(out / "Foto.velmora");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->mancanti, std::vector<std::string>{placed});
    EXPECT_EQ(result->chunk, 1u);
    EXPECT_EQ(result->da_cache, 1u);
    // The missing chunk counts as done too: the reports end at 2 of 2 although one record was
    // written.
    EXPECT_EQ(progress, (Progress{{0, 2}, {2, 2}}));
    EXPECT_EQ(package_chunk_ids(out / "Foto.velmora").size(), 1u);
}

TEST_F(PackageExportTest, ACachedCopyIsWrittenOnlyWhenItOpens) {
    DiskWriter writer(source, disk_id_of(0x42), {"a1", "a2", "a3"}, 4, 2);
    writer.write("buono", random_bytes(300, 1), ChunkCopies::PlacedAndCached);
    writer.write("guasto", random_bytes(300, 2), ChunkCopies::PlacedAndCached);
    writer.finish("Foto");
    const state::OpenDisk disk = source.open("Foto");
    const Hash damaged = disk.fat.resolve_path_node("guasto").value()->chunks[0].id;
    // A cached copy lies under the cache folder, then the disk's id as text, then the chunk's id
    // in hex.
    const std::filesystem::path cached = *source.space().chunk_cache_dir() /
                                         state::disk_id_text(disk.disk_id) /
                                         state::to_hex(damaged.bytes);
    Bytes bytes = file_bytes(cached);
    // One flipped bit in the middle keeps the file's length and name, so the damage shows only
    // when the copy is opened.
    bytes[bytes.size() / 2] ^= 0x01;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the export reads it.
    std::ofstream(cached, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const auto result = export_to(out / "Foto.velmora");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->chunk, 2u);
    // The damaged copy is neither counted as cached nor reported missing: its chunk is taken from
    // the storages instead.
    EXPECT_EQ(result->da_cache, 1u);
    EXPECT_TRUE(result->mancanti.empty());
    // The sealed bytes rebuilt from the fragments serve as the reference for the record of the
    // damaged chunk.
    const auto fetched =
        run_task(storage::get_chunk_fragments(disk.backends, disk.placement.at(damaged)));
    ASSERT_TRUE(fetched);
    auto reader = PackageReader::open(out / "Foto.velmora");
    ASSERT_TRUE(reader && read_package_header(*reader));
    bool found = false;
    while (auto record = read_package_record(*reader).value()) {
        if (record->kind != PackageRecordKind::Chunk ||
            !std::equal(damaged.bytes.begin(), damaged.bytes.end(), record->body.begin()))
            continue;
        found = true;
        // The sealed bytes start at 64, after the 32-byte id and the 32-byte hash.
        EXPECT_TRUE(std::equal(fetched->begin(), fetched->end(), record->body.begin() + 64,
                               record->body.end()));
    }
    // The comparison sits inside the loop, so without this check a package lacking the chunk would
    // pass.
    EXPECT_TRUE(found);
}

TEST_F(PackageExportTest, AnUnplacedChunkTheCacheLostIsMissingAndCounted) {
    write_disk(1, 1);
    const state::OpenDisk disk = source.open("Foto");
    const Hash lost = disk.fat.resolve_path_node("s0").value()->chunks[0].id;
    // The staged chunk has no placement, so the file removed here was its only copy.
    std::filesystem::remove(*source.space().chunk_cache_dir() / state::disk_id_text(disk.disk_id) /
                            state::to_hex(lost.bytes));

    const auto result = export_to(out / "Foto.velmora");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->mancanti, std::vector<std::string>{state::to_hex(lost.bytes)});
    EXPECT_EQ(result->chunk, 1u);
    // The total of 2 includes the lost chunk, so it is drawn from the chunks the files use and not
    // only from the placements.
    EXPECT_EQ(progress, (Progress{{0, 2}, {2, 2}}));
}

TEST_F(PackageExportTest, StopFromTheProgressCallbackLeavesTheOlderFileAndNoPart) {
    write_disk(20);
    std::filesystem::create_directories(out);
    const Bytes older = random_bytes(777, 1);
    std::ofstream(out / "Foto.velmora", std::ios::binary)
        .write(reinterpret_cast<const char*>(older.data()), static_cast<std::streamsize>(older.size()));

    const auto result = export_to(out / "Foto.velmora", [&](std::uint64_t done, std::uint64_t) {
        // The stop is asked for from inside the export, at a point where eight chunks are done and
        // twelve are still to come.
        if (done == 8) control->stop();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "esportazione interrotta: il pacchetto non è stato scritto");
    // The older file keeps its bytes because the new package grows under a temporary name and
    // takes the destination's name only at the end.
    EXPECT_EQ(file_bytes(out / "Foto.velmora"), older);
    EXPECT_EQ(folder_names(out), std::vector<std::string>{"Foto.velmora"});
    // No closing report follows an interruption; the one that asked for the stop is the last.
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{8, 20}));
}

TEST_F(PackageExportTest, PauseThenResumeWritesEveryChunkOnce) {
    write_disk(20);
    std::thread resumer;
    const auto result = export_to(out / "Foto.velmora", [&](std::uint64_t done, std::uint64_t) {
        // The thread must be started once only, since assigning to a std::thread that is still
        // joinable ends the program.
        if (done != 8) return;
        control->pause();
        // Resuming has to come from another thread: export_to returns only when the export is
        // over, and a paused export waits for the resume.
        resumer = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            control->resume();
        });
    });
    // Joined before the assertions, because a failed ASSERT_TRUE returns from the test and
    // destroying a joinable thread ends the program.
    resumer.join();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->chunk, 20u);
    const std::vector<Hash> ids = package_chunk_ids(out / "Foto.velmora");
    EXPECT_EQ(ids.size(), 20u);
    // The set drops repeats, so 20 here as well as above means that no chunk was written twice.
    EXPECT_EQ(std::set<Hash>(ids.begin(), ids.end()).size(), 20u);
}

TEST_F(PackageExportTest, BothNamesAreWrittenAsVelmoraParteThenRenamed) {
    write_disk(8);
    for (const char* name : {"Foto.velmora", "Foto"}) {
        progress.clear();
        bool part_seen = false;
        const auto result = export_to(out / name, [&](std::uint64_t done, std::uint64_t) {
            // With eight chunks this report is also the last, so the temporary file is seen when
            // all chunks are done but the rename is still to come. Both destination names share
            // the one temporary name.
            if (done == 8) part_seen = std::filesystem::exists(out / "Foto.velmora-parte");
        });
        ASSERT_TRUE(result) << name << ": " << result.error().message();
        EXPECT_TRUE(part_seen) << name;
        EXPECT_EQ(result->percorso, (out / name).string());
        EXPECT_FALSE(std::filesystem::exists(out / "Foto.velmora-parte")) << name;
        EXPECT_EQ(package_chunk_ids(out / name).size(), 8u) << name;
    }
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"Foto", "Foto.velmora"}));
}

TEST_F(PackageExportTest, ALinkAtTheTemporaryNameIsRefusedNeverFollowed) {
    write_disk(2);
    std::filesystem::create_directories(out);
    const std::filesystem::path outside = folder.path() / "fuori";
    { std::ofstream(outside) << "fuori"; }
    std::filesystem::create_symlink(outside, out / "Foto.velmora-parte");

    const auto result = export_to(out / "Foto.velmora");

    ASSERT_FALSE(result);
    // The expected text is the system's own message for ELOOP, not a sentence of the export's.
    EXPECT_EQ(result.error().message(),
              std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    EXPECT_EQ(file_bytes(outside), (Bytes{'f', 'u', 'o', 'r', 'i'}));
    // The refused link stays where it was, and no package appears beside it.
    EXPECT_EQ(folder_names(out), std::vector<std::string>{"Foto.velmora-parte"});
}

// What lies at the temporary name: a leftover of an export of ours is replaced and the export
// goes on; a file of the user's refuses it and stays as it was.
TEST_F(PackageExportTest, AFileAtTheTemporaryNameIsReplacedOnlyWhenAnExportLeftIt) {
    write_disk(2);
    const PackageHeaderBytes header = package_header_bytes(DiskId{});
    // `marked` makes the test set the extended attribute on the file; `ours` is the expected
    // verdict, replaced when true and refused when false.
    struct Case {
        const char* name;
        Bytes content;
        bool marked;
        bool ours;
    };
    // One sign is enough: the attribute counts even over bytes that are no package, and without it
    // the first 12 bytes of a package or an empty file will do. Three other bytes without the
    // attribute are refused.
    const Case cases[] = {
        {"marked leftover", Bytes{'x', 'y'}, true, true},
        {"a package's start", Bytes(header.begin(), header.begin() + 12), false, true},
        {"empty", Bytes{}, false, true},
        {"the user's", Bytes{'m', 'i', 'o'}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so the listing at its end shows only what this
        // export left.
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const std::filesystem::path temporary = out / "Foto.velmora-parte";
        // The result of write_file tests as true on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(storage::write_file(temporary, c.content));
        if (c.marked) {
            const char one = '1';
            // This needs a file system that supports user extended attributes; on another the case
            // fails here, before the export runs.
            ASSERT_EQ(::setxattr(temporary.c_str(), "user.velmora.esportazione", &one, 1, 0), 0);
        }

        const auto result = export_to(out / "Foto.velmora");

        if (c.ours) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(folder_names(out), std::vector<std::string>{"Foto.velmora"});
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "il file «Foto.velmora-parte» accanto alla destinazione non è di "
                  "un'esportazione di Velmora: spostalo o rinominalo, poi riprova");
        EXPECT_EQ(file_bytes(temporary), c.content);
        EXPECT_EQ(folder_names(out), std::vector<std::string>{"Foto.velmora-parte"});
    }
}

TEST_F(PackageExportTest, EmptyPlacementInMissingFoldersReportsOnlyZeroOfZero) {
    write_disk(0);
    // Were the control looked at, the export would end with the interruption error instead of a
    // package.
    control->stop();  // never looked at without chunks
    const auto result = export_to(out / "x" / "y" / "Vuoto.velmora");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_EQ(result->chunk, 0u);
    EXPECT_TRUE(result->mancanti.empty());
    EXPECT_TRUE(std::filesystem::exists(out / "x" / "y" / "Vuoto.velmora"));
}

TEST_F(PackageExportTest, NoActiveDiskOfThatNameIsNotFound) {
    write_disk(1);
    // The name differs from "Foto" only in its first letter's case, so the lookup must be
    // case-sensitive. The call is made directly because export_to fixes the name.
    const auto result = run_task(write_export_package(
        source.space(), "foto", out / "a.velmora", [](auto, auto) {}, 0, control));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), state::CoreError::Kind::DiskNotFound);
}

// The key object is read once by the opening and once more by the export, which fails here.
class UnreadableKeyExportTest : public PackageExportTest {
  protected:
    UnreadableKeyExportTest()
        : PackageExportTest([](std::shared_ptr<storage::BlobStore> inner) {
              // The closing 1 lets the opening's read through, so the error meets the export's
              // own. If the opening came to read the key object twice, the failure would move
              // there and this test would no longer cover the export.
              return std::make_shared<engine::testing::KeyFailingStore>(
                  std::move(inner), storage::BlobStoreOperation::Get, "/dk",
                  storage::StorageError::offline(), 1);
          }) {}
};

TEST_F(UnreadableKeyExportTest, KeyObjectThatCannotBeReadFailsTheExport) {
    write_disk(1);
    const auto result = export_to(out / "Foto.velmora");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), state::CoreError::from_storage(storage::StorageError::offline()));
    // The key object is read before anything is made on disk, so the failure leaves not even the
    // destination folder.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace velmora::transfer::package_export_test
