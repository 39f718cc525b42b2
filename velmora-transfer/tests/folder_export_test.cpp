/*
 * Exports files of a fixture disk into a real folder or a single zip archive, then compares the
 * returned lists, the bytes on disk and any temporary files left behind. The tests put nodes on
 * the disk and call run_export, which collects a plan and runs it to its end. A file that cannot
 * be exported goes into a list of the result while the outcome still succeeds. A stop in zip mode,
 * or a foreign file at the archive's temporary name, instead turns the whole outcome into an
 * error.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/transfer/folder_export.hpp>

#include "archive_checks.hpp"
#include "export_disk.hpp"

namespace velmora::transfer::folder_export_test {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntries;
using testing::Bytes;
using testing::file_bytes;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Outcome = std::expected<ExportFolderResult, std::string>;

// GoogleTest builds a new fixture for each test, so a stopped control_ does not reach the next
// one. Two runs inside one test do share control_, progress_ and calls_, so a test that compares
// calls_ after several runs must clear it between them.
class FolderExportTest : public ::testing::Test {
  protected:
    // Collects the roots into dest and runs the export to its end.
    Outcome run_export(const std::vector<std::string>& roots, const fs::path& dest, bool zip,
                       ExportLimits limits = {}) {
        // The meaning of dest depends on zip: the folder that receives the files, or the path of
        // the archive itself.
        ExportPlan plan = collect_export_entries(fixture_.disk, roots, dest);
        return storage::testing::run_task(
            export_to_folder(std::move(plan), zip, progress_, control_, limits));
    }

    testing::ExportDisk fixture_;
    std::shared_ptr<state::OperationControl> control_ = std::make_shared<state::OperationControl>();
    Calls calls_;
    // A test may assign another callback before run_export; calls_ then stays empty, because only
    // this default one fills it.
    engine::ExportProgress progress_ = [this](std::uint64_t done, std::uint64_t total) {
        calls_.emplace_back(done, total);
    };
};

// Tests pass the fixture root, not the destination, because a zip's temporary file lies beside the
// archive. The walk is recursive, so leftovers in exported subfolders are found too.
bool leaves_part_files(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".part") || name.ends_with(".velmora-parte")) return true;
    }
    return false;
}

TEST_F(FolderExportTest, RootsCoverEachFileOnce) {
    fixture_.put_file("Documenti/a.txt", 3);
    fixture_.put_file("Documenti/Lettere/b.txt", 3);
    fixture_.put_file("Foto/c.jpg", 3);
    const std::vector<std::string> documents = {"Documenti/Lettere/b.txt", "Documenti/a.txt"};
    const std::vector<std::string> all = {"Documenti/Lettere/b.txt", "Documenti/a.txt",
                                          "Foto/c.jpg"};
    // Overlapping roots must not repeat a file: "Documenti" and "Documenti/Lettere" both cover
    // b.txt, yet it is listed once. Slashes around a root are ignored, and a root made only of
    // slashes means the whole disk. "Doc" matches nothing because a root must match whole path
    // components, not a prefix of a name. The expected order is by byte, so "Lettere/b.txt" comes
    // before "a.txt", as 'L' is 0x4C and 'a' is 0x61.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"Documenti", "Documenti/Lettere"}, documents},
        {{""}, all},
        {{"/"}, all},
        {{"//"}, all},
        {{"/Documenti/"}, documents},
        {{"Doc"}, {}},
        {{"Foto/c.jpg"}, {"Foto/c.jpg"}},
    };
    for (const auto& [roots, names] : cases) {
        SCOPED_TRACE(roots.front());
        const ExportPlan plan = collect_export_entries(fixture_.disk, roots, fixture_.root);
        EXPECT_EQ(plan.names, names);
        // Must stop the test on a mismatch, since the loop below indexes entries by the length of
        // names.
        ASSERT_EQ(plan.entries.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(plan.entries[i].path, names[i]);
    }
}

TEST_F(FolderExportTest, FolderModeWritesWhatItCanAndListsTheRest) {
    const Bytes letter = fixture_.put_file("Documenti/lettera.txt", 40);
    fixture_.put_file("presente.txt", 5);
    fixture_.put_file("vuoto.txt", 0);
    // The node is marked as not complete, which alone sends it to incompleti; it must not count as
    // a failure in falliti.
    ASSERT_TRUE(fixture_.put_node("rotto.txt",
                                  state::FileNode{.chunks = {}, .size = 9, .completo = false}));
    const fs::path dest = fixture_.root / "dest";
    fs::create_directories(dest);
    // write_file returns an error that converts to false on success, hence ASSERT_FALSE. The file
    // holds other content than the disk's presente.txt, so an overwrite would show in the
    // comparison below.
    ASSERT_FALSE(storage::write_file(dest / "presente.txt", Bytes{'o', 'k'}));

    const Outcome result = run_export({""}, dest, false);

    ASSERT_TRUE(result) << result.error();
    // Of the four files, two are written: lettera.txt with 40 bytes and vuoto.txt with 0, so byte
    // is 40 + 0. The 5 bytes of presente.txt are not counted, because a file already at the
    // destination is kept and only listed.
    const ExportFolderResult expected{.esportati = 2,
                                      .byte = 40,
                                      .incompleti = {"rotto.txt"},
                                      .gia_presenti = {"presente.txt"},
                                      .falliti = {},
                                      .interrotti = 0,
                                      .failed_paths = {}};
    EXPECT_EQ(*result, expected);
    // The text carries six of the fields, in this order; failed_paths is not among them in this
    // result, where it is empty.
    EXPECT_EQ(export_folder_result_json(*result),
              R"({"esportati":2,"byte":40,"incompleti":["rotto.txt"],)"
              R"("gia_presenti":["presente.txt"],"falliti":[],"interrotti":0})");
    EXPECT_EQ(file_bytes(dest / "Documenti" / "lettera.txt"), letter);
    EXPECT_EQ(file_bytes(dest / "presente.txt"), (Bytes{'o', 'k'}));
    EXPECT_TRUE(fs::exists(dest / "vuoto.txt"));
    EXPECT_EQ(fs::file_size(dest / "vuoto.txt"), 0U);
    EXPECT_FALSE(fs::exists(dest / "rotto.txt"));
    EXPECT_FALSE(leaves_part_files(fixture_.root));
}

TEST_F(FolderExportTest, ZipModeIntoMissingFolders) {
    const Bytes letter = fixture_.put_file("Documenti/lettera.txt", 40);
    fixture_.put_file("vuoto.txt", 0);
    ASSERT_TRUE(fixture_.put_node("rotto.txt",
                                  state::FileNode{.chunks = {}, .size = 9, .completo = false}));
    // Neither "nuova" nor "cartella" exists yet, so the export has to create both parents before
    // it can write the archive.
    const fs::path dest = fixture_.root / "nuova" / "cartella" / "copia.zip";

    const Outcome result = run_export({""}, dest, true);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->esportati, 2U);
    EXPECT_EQ(result->byte, 40U);
    EXPECT_EQ(result->incompleti, std::vector<std::string>{"rotto.txt"});
    EXPECT_TRUE(result->gia_presenti.empty());
    testing::expect_valid_archive(dest, {{"Documenti/lettera.txt", letter}, {"vuoto.txt", {}}});
    EXPECT_FALSE(leaves_part_files(fixture_.root));
}

// The two modes differ when the plan is empty: folder mode does not even create its destination,
// while zip mode still writes a valid archive with no entries.
TEST_F(FolderExportTest, NoMatchingRootWritesNothingOrAnEmptyArchive) {
    fixture_.put_file("a.txt", 3);
    const Outcome folder = run_export({"Doc"}, fixture_.root / "cartella", false);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, ExportFolderResult{});
    EXPECT_FALSE(fs::exists(fixture_.root / "cartella"));
    const Outcome zip = run_export({"Doc"}, fixture_.root / "vuoto.zip", true);
    ASSERT_TRUE(zip) << zip.error();
    testing::expect_valid_archive(fixture_.root / "vuoto.zip", {});
}

TEST_F(FolderExportTest, ProgressEveryFourFilesAndAtTheLast) {
    for (int i = 0; i < 10; ++i) fixture_.put_file("f" + std::to_string(i), 2);
    // One call comes before any file is done, then one at each multiple of four, then one at the
    // end. With 10 files the last step is 8 to 10, so the final call must not depend on the count
    // being a multiple of four.
    const Calls expected = {{0, 10}, {4, 10}, {8, 10}, {10, 10}};
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip);
        // Both modes append to the same log; without this the second pass would compare eight
        // calls with four.
        calls_.clear();
        const Outcome result = run_export({""}, fixture_.root / (zip ? "a.zip" : "cartella"), zip);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->esportati, 10U);
        EXPECT_EQ(calls_, expected);
    }
}

// A stop in folder mode is a success with a count of what was left out, not an error, and files
// already written stay. The exact number is left open: at least the 4 files reported before the
// stop are written, and at least one of the 40 is not.
TEST_F(FolderExportTest, StopInFolderModeKeepsWhatIsWritten) {
    for (int i = 0; i < 40; ++i) fixture_.put_file("f" + std::to_string(100 + i), 2);
    ASSERT_TRUE(fixture_.put_node("rotto.txt",
                                  state::FileNode{.chunks = {}, .size = 9, .completo = false}));
    progress_ = [this](std::uint64_t done, std::uint64_t) {
        if (done == 4) control_->stop();
    };
    const fs::path dest = fixture_.root / "cartella";

    const Outcome result = run_export({""}, dest, false);

    ASSERT_TRUE(result);
    EXPECT_GT(result->interrotti, 0U);
    EXPECT_GE(result->esportati, 4U);
    // The incomplete file is in neither count: it was never going to be written, so the sum is 40
    // and not 41.
    EXPECT_EQ(result->esportati + result->interrotti, 40U);
    EXPECT_EQ(result->incompleti, std::vector<std::string>{"rotto.txt"});
    std::uint64_t files = 0;
    // The names have no folders, so a flat listing is enough. It counts regular files of any name,
    // so a temporary file left in dest would also break the equality.
    for (const auto& entry : fs::directory_iterator(dest)) files += entry.is_regular_file();
    EXPECT_EQ(files, result->esportati);
}

TEST_F(FolderExportTest, StopInZipModeLeavesTheOldArchive) {
    for (int i = 0; i < 40; ++i) fixture_.put_file("f" + std::to_string(100 + i), 2);
    const fs::path dest = fixture_.root / "copia.zip";
    const Bytes old{'v', 'e', 'c', 'c', 'h', 'i', 'o'};
    // The old archive has to be there before the run, so that the test can show a stopped export
    // neither truncates nor replaces it.
    ASSERT_FALSE(storage::write_file(dest, old));
    progress_ = [this](std::uint64_t done, std::uint64_t) {
        if (done == 4) control_->stop();
    };

    const Outcome result = run_export({""}, dest, true);

    // Unlike folder mode, a stopped zip gives an error, because a partial archive is not
    // delivered.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "esportazione interrotta: l'archivio non è stato scritto");
    EXPECT_EQ(file_bytes(dest), old);
    EXPECT_FALSE(leaves_part_files(fixture_.root));
}

TEST_F(FolderExportTest, ZipModeNeverWritesThroughALinkAtTheTemporaryName) {
    const Bytes letter = fixture_.put_file("a.txt", 40);
    const fs::path dest = fixture_.root / "copia.zip";
    const fs::path outside = fixture_.root / "fuori";
    ASSERT_FALSE(storage::write_file(outside, Bytes{'f'}));
    // The link sits where the export will create its temporary file. Opening that name and
    // following the link would put the archive's bytes into "fuori".
    fs::create_symlink(outside, zip_temporary_path(dest));

    const Outcome result = run_export({""}, dest, true);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file_bytes(outside), Bytes{'f'});
    // symlink_status does not follow links, so this also fails if the link itself had been moved
    // to the destination name; is_regular_file on the plain path would not notice.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    testing::expect_valid_archive(dest, {{"a.txt", letter}});
    EXPECT_FALSE(leaves_part_files(fixture_.root));
}

// A plain file at the archive's temporary name: replaced when an export of ours left it (marked
// or empty), refused and kept when it is the user's.
TEST_F(FolderExportTest, ZipModeReplacesOnlyATemporaryAnExportLeft) {
    const Bytes letter = fixture_.put_file("a.txt", 40);
    const fs::path dest = fixture_.root / "copia.zip";
    struct Case {
        const char* name;
        Bytes content;
        bool marked;
        bool ours;
    };
    // The content does not decide who owns the file: the marked one and the user's both begin with
    // 'P', 'K'. The attribute or an empty size does.
    const Case cases[] = {
        {"marked leftover", Bytes{'P', 'K'}, true, true},
        {"empty", Bytes{}, false, true},
        {"the user's", Bytes{'P', 'K', 3, 4}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left its archive here, and the last case expects no file at
        // dest. Nothing happens when the file does not exist.
        fs::remove(dest);
        // The successful cases leave nothing at the temporary name, so this creates a new file
        // without the attribute of the earlier case. The refused case leaves its file there, so a
        // case added after it would start from that file.
        ASSERT_FALSE(storage::write_file(zip_temporary_path(dest), c.content));
        if (c.marked) {
            // The mark is a one-byte extended attribute. The test needs a filesystem that takes
            // user attributes, otherwise the assertion below fails.
            const char one = '1';
            ASSERT_EQ(::setxattr(zip_temporary_path(dest).c_str(), "user.velmora.esportazione",
                                 &one, 1, 0),
                      0);
        }

        const Outcome result = run_export({""}, dest, true);

        if (c.ours) {
            ASSERT_TRUE(result) << result.error();
            testing::expect_valid_archive(dest, {{"a.txt", letter}});
            EXPECT_FALSE(leaves_part_files(fixture_.root));
            continue;
        }
        EXPECT_EQ(result, std::unexpected("il file «copia.zip.part» accanto alla destinazione "
                                          "non è di un'esportazione di Velmora: spostalo o "
                                          "rinominalo, poi riprova"));
        // A refusal must change nothing: the user's four bytes are still there and no archive
        // appears.
        EXPECT_EQ(file_bytes(zip_temporary_path(dest)), c.content);
        EXPECT_FALSE(fs::exists(dest));
    }
}

TEST_F(FolderExportTest, ZipModeListsAPathTooLongToNameAnEntry) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += std::string(250, 'd') + "/";
    deep += "f.txt";  // 75,305 bytes, beyond an entry name's 65,535
    const Bytes letter = fixture_.put_file("a.txt", 40);
    // The node has real one-byte content, so only its name stands in the way. The zip format keeps
    // an entry name's length in 16 bits, so the path cannot be stored; the export lists it and
    // goes on with a.txt.
    ASSERT_TRUE(
        fixture_.put_node(deep, engine::testing::sealed_node(fixture_.disk, Bytes{1}, {1})));
    const fs::path dest = fixture_.root / "copia.zip";

    const Outcome result = run_export({""}, dest, true);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->falliti,
              std::vector<std::string>{deep + ": nome della voce più lungo di 65535 byte"});
    testing::expect_valid_archive(dest, {{"a.txt", letter}});
}

// The last extension is replaced, not extended, so destinations that differ only in it share one
// temporary name: "copia", "copia.old" and "copia.zip" all give "copia.zip.part".
TEST(ZipTemporaryPathTest, ExtensionBecomesZipPart) {
    for (const char* dest : {"/d/copia.zip", "/d/copia", "/d/copia.old"}) {
        EXPECT_EQ(zip_temporary_path(dest), fs::path("/d/copia.zip.part")) << dest;
    }
}

TEST_F(FolderExportTest, UnexportablePathsFailInsideTheDestination) {
    const std::vector<std::string> refused = {"x/../a.txt", "x/./b.txt", "a\\b",
                                              "C:", "ctl\x01.txt"};
    std::vector<std::string> stored;
    for (const std::string& path : refused) {
        EXPECT_EQ(engine::exportable_components(path), std::nullopt) << path;
        state::FileNode node = engine::testing::sealed_node(fixture_.disk, Bytes{1}, {1});
        // put_node may refuse some of these names. Those never reach the export, so only the
        // accepted ones are kept for the expected list.
        if (fixture_.put_node(path, std::move(node))) stored.push_back(path);
    }
    fixture_.put_file("Documenti/a.txt", 3);
    const fs::path dest = fixture_.root / "dest";
    fs::create_directories(dest);
    fs::create_directories(fixture_.root / "fuori");
    fs::create_directory_symlink(fixture_.root / "fuori", dest / "Documenti");

    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip);
        const fs::path target = zip ? fixture_.root / "a.zip" : dest;
        const Outcome result = run_export({""}, target, zip);
        ASSERT_TRUE(result) << result.error();
        std::vector<std::string> expected;
        for (const std::string& path : stored)
            expected.push_back(path + ": percorso non esportabile: " + path);
        // Only folder mode meets the link. The archive is written to a.zip and takes
        // Documenti/a.txt as a plain entry.
        if (!zip) expected.push_back("Documenti/a.txt: percorso non esportabile: Documenti/a.txt");
        // The list was built in the table's order with Documenti added last, while falliti is
        // expected in sorted order.
        std::ranges::sort(expected);
        EXPECT_EQ(result->falliti, expected);
        EXPECT_TRUE(fs::is_empty(fixture_.root / "fuori"));
    }
    // Keeps the test from passing with hardly anything to check, should put_node begin to refuse
    // most of the table.
    EXPECT_GE(stored.size(), 3U);  // the table's names the file table takes
}

TEST_F(FolderExportTest, OversizedFileIsRefusedWithoutAnyRead) {
    const Bytes small = fixture_.put_file("a.txt", 3);
    state::FileNode big = engine::testing::sealed_node(fixture_.disk, Bytes{1, 2}, {2});
    // Only the declared size is changed: 5 << 30 is 5,368,709,120 bytes, above the 4,294,967,295
    // that a zip entry without ZIP64 can record, while the content is two bytes.
    big.size = 5ULL << 30;
    ASSERT_TRUE(fixture_.put_node("grande.bin", std::move(big)));
    const fs::path dest = fixture_.root / "copia.zip";

    const Outcome result = run_export({"grande.bin"}, dest, true);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->falliti,
              std::vector<std::string>{"grande.bin: Large file option has not been set"});
    // No fetch at all shows that the refusal comes from the declared size, before any chunk is
    // read.
    EXPECT_EQ(fixture_.gets(), 0U);
    testing::expect_valid_archive(dest, {});
}

TEST_F(FolderExportTest, LargeFilesStreamChunkByChunk) {
    const Bytes streamed = fixture_.put_file("grande.bin", 250, {100, 100, 50});
    const Bytes small = fixture_.put_file("piccolo.txt", 20);
    // A limit of 64 puts the two files on different sides: grande.bin, with 250 bytes in three
    // chunks, is above it and piccolo.txt, with 20, is below. Small test data can thus reach the
    // path for large files.
    const ExportLimits limits{.whole_file_limit = 64};

    const Outcome folder = run_export({""}, fixture_.root / "cartella", false, limits);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->esportati, 2U);
    EXPECT_EQ(file_bytes(fixture_.root / "cartella" / "grande.bin"), streamed);
    EXPECT_EQ(file_bytes(fixture_.root / "cartella" / "piccolo.txt"), small);

    const Outcome zip = run_export({""}, fixture_.root / "a.zip", true, limits);
    ASSERT_TRUE(zip) << zip.error();
    // 250 + 20: streamed bytes count in the total like those of a small file.
    EXPECT_EQ(zip->byte, 270U);
    testing::expect_valid_archive(fixture_.root / "a.zip",
                                  {{"grande.bin", streamed}, {"piccolo.txt", small}});
}

TEST_F(FolderExportTest, ContentShorterThanItsSizeFailsTheFile) {
    state::FileNode node = engine::testing::sealed_node(fixture_.disk, Bytes{1, 2}, {2});
    // The node declares 300 bytes while its one chunk holds 2. Since 300 is above the limit of 64,
    // the shortfall shows up on the path for large files, where part of the content may already be
    // written.
    node.size = 300;
    ASSERT_TRUE(fixture_.put_node("corto.bin", std::move(node)));
    const ExportLimits limits{.whole_file_limit = 64};

    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip);
        const fs::path dest = fixture_.root / (zip ? "a.zip" : "cartella");
        const Outcome result = run_export({""}, dest, zip, limits);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->falliti,
                  std::vector<std::string>{"corto.bin: lettura incompleta del file"});
        if (zip) {
            // The archive must be valid and empty, so an entry already begun for the short file
            // may not remain in it.
            testing::expect_valid_archive(dest, {});
        } else {
            EXPECT_FALSE(fs::exists(dest / "corto.bin"));
        }
        EXPECT_FALSE(leaves_part_files(fixture_.root));
    }
}

TEST_F(FolderExportTest, FailingChunkDropsOnlyThatFile) {
    fixture_.put_file("a.txt", 10);
    const Bytes last = fixture_.put_file("z.txt", 10);
    state::FileNode node = engine::testing::sealed_node(
        fixture_.disk, engine::testing::random_bytes(250, 7), {100, 100, 50});
    // Losing the middle chunk makes the failure come after the first 100 bytes can be read. This
    // has to happen before node is moved from below, as it needs the chunk's id.
    fixture_.disk.placement.take(node.chunks[1].id);  // its fragments can no longer be found
    ASSERT_TRUE(fixture_.put_node("m.bin", std::move(node)));
    const ExportLimits limits{.whole_file_limit = 64};

    // Folder mode must run first: the zip pass takes the expected bytes of a.txt from the file
    // that the folder pass wrote.
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip);
        const fs::path dest = fixture_.root / (zip ? "a.zip" : "cartella");
        const Outcome result = run_export({""}, dest, zip, limits);
        ASSERT_TRUE(result) << result.error();
        // The failing m.bin sorts between a.txt and z.txt, so a count of 2 shows that the export
        // went on after the failure.
        EXPECT_EQ(result->esportati, 2U);
        ASSERT_EQ(result->falliti.size(), 1U);
        EXPECT_TRUE(result->falliti[0].starts_with("m.bin: ")) << result->falliti[0];
        if (zip) {
            testing::expect_valid_archive(
                dest,
                {{"a.txt", file_bytes(fixture_.root / "cartella" / "a.txt")}, {"z.txt", last}});
        } else {
            EXPECT_FALSE(fs::exists(dest / "m.bin"));
        }
        EXPECT_FALSE(leaves_part_files(fixture_.root));
    }
}

}  // namespace
}  // namespace velmora::transfer::folder_export_test
