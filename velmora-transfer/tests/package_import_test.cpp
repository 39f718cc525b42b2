/*
 * Runs package files through the import into a throwaway space and checks both the answer and what
 * is left behind. An ImportBench supplies the master key, the storages and a catalog; its `import`
 * writes the file and runs the import to its end, and the tests then read the catalog, the
 * storages or the calls the storage wrappers recorded. The later tests make writes fail or cut
 * them off, then run the clean-up of a start and often a second import on the same bench, because
 * what the first attempt left in the space is what the next steps must cope with.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/storage/testing/write_cut.hpp>
#include <velmora/transfer/package_import.hpp>

#include "package_crafting.hpp"

namespace velmora::transfer::package_import_test {
namespace {

using namespace testing;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

const DiskId kPackageId = disk_id_of(0x61);
// The same seed as the bench's "Vecchio" entry: the two must change together, or the case of a
// package with a trashed disk's id would carry an id that is free.
const DiskId kTrashedId = disk_id_of(0x53);

// Builds a key under the disk's own folder of objects, with a name of 32 equal letters. Tests use
// it to plant an object that makes a storage look as if it already holds the disk, and the letter
// tells one planted object from another.
std::string fragment_key(const DiskId& id, char fill) {
    return fmt::format("disks/{}/obj/{}", state::disk_id_text(id), std::string(32, fill));
}

// Only the id, the name and the trash state matter to these tests, so the entry has no backends. A
// trashed entry differs from a live one just by having a `deleted_at`.
state::DiskEntry named_entry(std::uint8_t id, std::string name, bool trashed = false) {
    return {.id = disk_id_of(id),
            .name = std::move(name),
            .backends = {},
            .ec = {1, 0},
            .snapshot_interval_secs = std::nullopt,
            .mode = state::DiskMode::Cached,
            .deleted_at = trashed ? std::optional<std::uint64_t>(1) : std::nullopt,
            .description = std::nullopt,
            .reclaiming = std::nullopt,
            .spostamento = std::nullopt};
}

// A space that receives packages on storages "d1" and "d2", beside a storage "altro" that holds
// fragments of the package's id for another space and is no destination. Its catalog holds
// "Altro", "Cestinato" in the disk trash and "Vecchio" in the disk trash under kTrashedId.
class ImportBench {
  public:
    // `wrap` goes to the target, where the cut test uses it to put its own layer around the store
    // of the records. The planted entries are written through that layer too, so a test that
    // limits writes must arm its limit after construction.
    explicit ImportBench(std::shared_ptr<const crypto::LockedKey> master_key =
                             std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                         const LocalSpace::StoreWrap& wrap = {})
        : master(std::move(master_key)), target{folder.path() / "b", master, wrap} {
        for (const char* name : {"d1", "d2", "altro"}) target.add_storage(name);
        // "altro" holds an object of the very id the packages carry. An import that looked at or
        // cleaned storages other than its destinations would either refuse the package or delete
        // this object, and the tests check for both.
        const Bytes foreign = random_bytes(50, 7);
        EXPECT_TRUE(run_task(target.storage("altro").local->put(fragment_key(kPackageId, 'e'), foreign)));
        target.add_entry(named_entry(0x51, "Altro"));
        target.add_entry(named_entry(0x52, "Cestinato", true));
        target.add_entry(named_entry(0x53, "Vecchio", true));
        // Taken after the planted entries, so it is the baseline that a failed import must leave
        // unchanged.
        initial_catalog = target.catalog();
    }

    // Blocks until the import has answered. The package file is written again on each call, so one
    // bench can import several times, but `progress` is not cleared and keeps the calls of every
    // run.
    std::expected<ImportSummary, state::CoreError> import(
        const std::vector<Segment>& file, std::optional<std::string> name = std::nullopt,
        std::vector<std::string> destinations = {"d1", "d2"}) {
        write_package_file(package, file);
        // The 2 and 1 make three fragments per chunk, which is why the tests expect 3 puts for
        // each chunk, whether one storage or two take them.
        ImportDestination destination{{}, 2, 1};
        for (const std::string& storage : destinations) destination.backends.push_back(bucket(storage));
        return run_task(import_package_with_backends(
            target.space(), package, std::move(name), destination,
            [this](std::uint64_t done, std::uint64_t total) {
                // Recorded before the hook runs, so a hook that pauses the import still leaves its
                // own call in the list.
                progress.emplace_back(done, total);
                if (on_progress) on_progress(done, total);
            },
            control));
    }

    // Seals under the bench's own master key, so that the package opens in this space; a case that
    // needs a foreign account builds its PackageCrafter with another key instead.
    [[nodiscard]] PackageCrafter crafter(const DiskId& id = kPackageId) const {
        return PackageCrafter(*master, id);
    }

    // The order of these members matters: `target` is built from `folder` and `master`, and
    // `package` from `folder`, so they must come after them. Destruction runs the other way, so
    // the folder outlasts the space that uses it.
    storage::testing::TempFolder folder;
    std::shared_ptr<const crypto::LockedKey> master;
    LocalSpace target;
    std::filesystem::path package = folder.path() / "Foto.velmora";
    std::shared_ptr<state::OperationControl> control = std::make_shared<state::OperationControl>();
    std::vector<state::DiskEntry> initial_catalog;
    Progress progress;
    std::function<void(std::uint64_t, std::uint64_t)> on_progress;
};

// One row of the table below. `file` is a function because a package must be sealed under a key
// that exists only once the row's bench does. Without a `typed` name the import takes the one in
// the manifest.
struct ImportCase {
    const char* name;
    std::function<std::vector<Segment>(const ImportBench&)> file;
    std::optional<std::string> typed;
    std::string text;  // the failure's, or "ok: {name}"
    bool uploads = false;  // whether fragments were written before the failure
    std::function<void(ImportBench&)> prepare = {};
    std::vector<std::string> destinations = {"d1", "d2"};
};

// Inserts before position `at`. In a crafted package the header is 0, the manifest 1, the state 2
// and the first chunk 3, so 4 puts a bad record between the two chunks of package(2).
std::vector<Segment> with(std::vector<Segment> file, std::size_t at, Segment inserted) {
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), std::move(inserted));
    return file;
}

// Each row gets its own bench, so no row sees what another wrote. A failure must give the exact
// text, leave the catalog and the destinations as they were, and remove the keys it had put and no
// others.
TEST(PackageImport, EveryCraftedPackageGivesItsTextAndDeletesOnlyWhatItWrote) {
    // One byte under the 64 that a chunk's body needs at least.
    const Bytes short_body = record(4, random_bytes(63, 1));
    // The first 32 bytes of a chunk's body are its id. Flipping a bit in the last byte leaves that
    // id as it was while the content no longer matches it, so the error must name the id taken
    // from the front.
    Bytes mismatched = PackageCrafter::chunk_body(5);
    mismatched.back() ^= 0x01;
    const std::string mismatched_id = state::to_hex(std::span(mismatched).first(32));

    const ImportCase cases[] = {
        {"short header", [](auto&) { return std::vector<Segment>{Bytes(10, 'V')}; }, {},
         "pacchetto troncato"},
        {"wrong letters", [](auto&) { return std::vector<Segment>{header(1, "ZIPP", kPackageId)}; },
         {}, "questo file non è un pacchetto Velmora"},
        {"newer format", [](auto&) { return std::vector<Segment>{header(2, "PACC", kPackageId)}; },
         {}, "pacchetto in un formato più recente (v2): aggiorna Velmora per aprirlo"},
        {"id of a trashed disk", [](auto& b) { return b.crafter(kTrashedId).package(2); }, {},
         "questo disco è già presente in questo spazio"},
        {"blank typed name", [](auto& b) { return b.crafter().package(2); }, " \t\u3000\n",
         "il nome del disco non può essere vuoto"},
        {"taken typed name", [](auto& b) { return b.crafter().package(2); }, "Altro",
         "in questa destinazione c'è già un disco che si chiama «Altro»"},
        {"trashed-taken typed name", [](auto& b) { return b.crafter().package(2); }, " Cestinato",
         "in questa destinazione c'è già un disco che si chiama «Cestinato»"},
        {"typed name with blanks", [](auto& b) { return b.crafter().package(2); }, " Foto ",
         "ok: Foto", true},
        {"no records", [](auto& b) { return std::vector<Segment>{b.crafter().header()}; }, {},
         "pacchetto senza manifesto"},
        {"manifest only",
         [](auto& b) { return std::vector<Segment>{b.crafter().header(), b.crafter().manifest()}; },
         {}, "pacchetto senza stato"},
        {"state before the manifest",
         [](auto& b) {
             const PackageCrafter c = b.crafter();
             return std::vector<Segment>{c.header(), c.state(), c.manifest()};
         },
         {}, "pacchetto malformato: stato prima del manifesto"},
        {"another account",
         [](auto&) {
             // The package id is the usual one and the file is well formed: just the master key
             // differs, so the refusal can come only from the manifest not opening.
             return PackageCrafter(crypto::random_locked_key(), kPackageId).package(2);
         },
         {}, "il pacchetto non si apre con questo account"},
        {"chunk before the state",
         [](auto& b) {
             const PackageCrafter c = b.crafter();
             return std::vector<Segment>{c.header(), c.manifest(), PackageCrafter::chunk(1),
                                         c.state()};
         },
         {}, "pacchetto malformato: chunk prima dello stato"},
        {"chunk body under 64 bytes",
         [&](auto& b) { return with(b.crafter().package(2), 4, short_body); }, {},
         "record chunk malformato"},
        {"chunk hash mismatch",
         [&](auto& b) { return with(b.crafter().package(2), 4, record(4, mismatched)); }, {},
         fmt::format("il pacchetto è danneggiato (blocco {}): l'archivio non è integro",
                     mismatched_id)},
        {"failed upload in batch 2", [](auto& b) { return b.crafter().package(70); }, {},
         state::CoreError::from_storage(storage::StorageError::offline()).message(), true,
         [](ImportBench& b) {
             // One destination takes all three fragments of each chunk: batch 1 is 192 puts.
             b.target.storage("d1").faulty->add_fault(
                 storage::BackendOperation::PutReturningId,
                 storage::Fault::fail(storage::StorageError::offline()).after(195));
         },
         {"d1"}},
        {"stop with 1 to 63 chunks", [](auto& b) { return b.crafter().package(63); }, {},
         "importazione interrotta", false, [](ImportBench& b) { b.control->stop(); }},
        {"destination already holds the id", [](auto& b) { return b.crafter().package(2); }, {},
         "questo disco è già presente su questo supporto", false,
         [](ImportBench& b) {
             // Planted through `local`, beneath the recorder. The checks below compare the
             // recorder's put and removed keys, and a planted fragment counted among the puts
             // would look like one the import had failed to remove.
             ASSERT_TRUE(run_task(b.target.storage("d2").local->put(
                 fragment_key(kPackageId, 'f'), random_bytes(40, 9))));
         }},
        {"an empty disk onto a destination that holds the id",
         [](auto& b) { return b.crafter().package(0); }, {},
         "questo disco è già presente su questo supporto", false,
         [](ImportBench& b) {
             // A package without chunks has no fragment to upload, so a check made only at the
             // first upload would miss this. The refusal must come from looking at the destination
             // up front.
             ASSERT_TRUE(run_task(b.target.storage("d2").local->put(
                 fragment_key(kPackageId, 'f'), random_bytes(40, 9))));
         }},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImportBench bench;
        // Runs before `before_d2` is read, so that a fragment planted on d2 belongs to the
        // baseline and must still be there after the refusal.
        if (c.prepare) c.prepare(bench);
        const std::vector<std::string> before_d2 = bench.target.storage("d2").objects();
        const auto imported = bench.import(c.file(bench), c.typed, c.destinations);
        // Folds success and failure into one string, so a row that succeeds against expectation
        // shows the chosen name in the failure message rather than just a false.
        const std::string answer =
            imported ? "ok: " + imported->nome : imported.error().message();
        EXPECT_EQ(answer, c.text);

        for (const char* name : {"d1", "d2"}) {
            const TestStorage& storage = bench.target.storage(name);
            // The clean-up must delete key by key. Removing everything under the disk's prefix
            // would also take fragments that another space keeps under the same id on a shared
            // storage.
            EXPECT_TRUE(storage.recorder->removed_prefixes().empty()) << name;
            if (imported) continue;
            // Equality works both ways: a key put but not removed is a leftover, and a key removed
            // but not put belonged to somebody else. A successful import keeps its fragments, so
            // it is skipped above.
            EXPECT_EQ(storage.recorder->removed_keys(), storage.recorder->put_keys()) << name;
        }
        if (!imported) {
            EXPECT_EQ(bench.target.catalog(), bench.initial_catalog);
            EXPECT_TRUE(bench.target.storage("d1").objects().empty());
            // Compared with the baseline rather than with empty, since two rows plant a fragment
            // on d2 that must survive.
            EXPECT_EQ(bench.target.storage("d2").objects(), before_d2);
        }
        // The recorder remembers puts even after their objects are removed, so this tells a
        // failure that wrote nothing from one that wrote and then cleaned up. The stopped import
        // of 63 chunks must be of the first kind.
        EXPECT_EQ(!bench.target.storage("d1").recorder->put_keys().empty(), c.uploads);
        EXPECT_EQ(bench.target.storage("altro").objects(),
                  std::vector<std::string>{fragment_key(kPackageId, 'e')});
    }
}

// Every file below the bench's space folder (its records, its storages, its cache) with the
// hash of its bytes; folders left empty hold nothing and are not counted.
std::map<std::string, std::string> stored_files(const ImportBench& bench) {
    // The package file lies beside this folder, not in it, so writing the file to import does not
    // change the result.
    const std::filesystem::path root = bench.folder.path() / "b";
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        files[entry.path().lexically_relative(root).string()] =
            state::to_hex(crypto::content_hash(bytes));
    }
    return files;
}

// The declared length of the record at `at` grown by `extra`.
Bytes lengthened(Bytes file, std::size_t at, std::uint64_t extra) {
    std::uint64_t length = 0;
    // The length follows the kind byte, at `at` + 1 to `at` + 8, lowest byte first, so it is read
    // from the highest down. For the bytes 2C 01 and six zeros, i = 1 gives 1 and i = 0 gives
    // 0x12C, which is 300; with an `extra` of 1 the loop below writes 2D 01.
    for (int i = 7; i >= 0; --i) length = (length << 8) | file[at + 1 + i];
    length += extra;
    for (int i = 0; i < 8; ++i) file[at + 1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return file;
}

Bytes flipped(Bytes file, std::size_t at) {
    // Changes a single bit, so the byte differs from the original whatever its value, and the file
    // keeps its length.
    file[at] ^= 0x20;
    return file;
}

// A damaged package is refused after whatever it let the import write (here, a first batch of
// 64 chunks before the damage in chunk 66): the space's records and storages are as before.
TEST(PackageImport, ADamagedPackageLeavesTheSpaceAsItWas) {
    ImportBench model;
    Bytes whole;
    std::vector<std::size_t> starts;  // of the header, the manifest, the state, then each chunk
    for (const Segment& segment : model.crafter().package(70)) {
        // Noted before the segment is appended, so it is the offset of the segment's first byte:
        // the letters of the header, or the kind byte of a record.
        starts.push_back(whole.size());
        // Works only for segments that hold bytes: std::get throws on a Hole.
        append(whole, std::get<Bytes>(segment));
    }
    const std::size_t manifest = starts[1];
    const std::size_t state = starts[2];
    // Three offsets come before those of the chunks, and chunks count from 0. Index 69 is
    // therefore chunk 66, the third chunk after the first 64, and the last of the 70 chunks is at
    // index 72.
    const std::size_t chunk66 = starts[3 + 66];
    const std::size_t last = starts.back();
    const auto cut_at = [&](std::size_t size) {
        return Bytes(whole.begin(), whole.begin() + size);
    };
    // A record's body starts 9 bytes after its offset, past the kind byte and 8 bytes of length. A
    // cut at `state` + 30 thus keeps 21 bytes of body, and one at `last` + 9 keeps a full frame
    // with no body at all. Byte 12 of the file is the third of the id, which starts after 4 + 2 +
    // 4 bytes.
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"truncated in the manifest", cut_at(manifest + 30)},
        {"truncated in the state", cut_at(state + 30)},
        {"truncated in chunk 66", cut_at(chunk66 + 100)},
        {"truncated after the last frame's length", cut_at(last + 9)},
        {"a flipped byte in the header's id", flipped(whole, 12)},
        {"a flipped byte in the manifest", flipped(whole, manifest + 40)},
        {"a flipped byte in the state", flipped(whole, state + 40)},
        {"a flipped byte in chunk 66's sealed bytes", flipped(whole, chunk66 + 9 + 64 + 10)},
        {"a state length past the end", lengthened(whole, state, whole.size())},
        {"the last chunk's length past the end", lengthened(whole, last, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportBench bench;
        const auto before = stored_files(bench);
        // The whole file goes in as one segment, because the damage does not respect the borders
        // between records.
        const auto imported = bench.import({c.file});
        EXPECT_FALSE(imported);
        // Comparing paths and hashes shows a file that was added, removed or changed, including
        // records that the catalog below does not mention.
        EXPECT_EQ(stored_files(bench), before);
        EXPECT_EQ(bench.target.catalog(), bench.initial_catalog);
    }
}

TEST(PackageImport, ATakenManifestNameGetsTheFirstFreeImportedForm) {
    // A typed name that is taken is refused, but a manifest's name is adapted. The plain suffix
    // comes first, and if that is taken too the next form carries the number 3. Names that differ
    // in case do not clash, and an empty name becomes "Disco importato", which then follows the
    // same rule.
    const struct {
        std::vector<std::string> taken;
        std::string manifest_name;
        std::string chosen;
    } cases[] = {
        {{"Foto"}, "Foto", "Foto (importato)"},
        {{"Foto", "Foto (importato)"}, "Foto", "Foto (importato 3)"},
        {{"foto"}, "Foto", "Foto"},
        {{}, "", "Disco importato"},
        {{"Disco importato"}, "", "Disco importato (importato)"},
    };
    for (const auto& c : cases) {
        ImportBench bench;
        // Seeds from 0x70 up stay clear of the bench's 0x51 to 0x53 and of the package's 0x61; a
        // clash with the latter would get the package refused for its id before its name mattered.
        std::uint8_t seed = 0x70;
        for (const std::string& name : c.taken) {
            bench.target.add_entry(named_entry(seed++, name));
        }
        const auto imported = bench.import(bench.crafter().package(1, c.manifest_name));
        ASSERT_TRUE(imported) << imported.error().message();
        EXPECT_EQ(imported->nome, c.chosen);
        // The imported disk is appended to the catalog, so the last entry is the new one, after
        // the bench's three and the taken names.
        EXPECT_EQ(bench.target.catalog().back().name, c.chosen);
    }
}

TEST(PackageImport, AManifestNameWithAControlCharacterOrAPathSeparatorBecomesDiscoImportato) {
    // A bad name is replaced whole, not stripped of its bad characters, and the replacement still
    // gets a suffix when it is taken. The name with a zero byte needs the explicit length 5, or
    // the string would end after "a". U+0085 is a control character outside ASCII, two bytes in
    // UTF-8. The last row shows that accents, colons and parentheses are left alone.
    const struct {
        std::vector<std::string> taken;
        std::string manifest_name;
        std::string chosen;
    } cases[] = {
        {{}, "../x", "Disco importato"},
        {{}, "/etc/passwd", "Disco importato"},
        {{}, "C:\\x\\..\\y", "Disco importato"},
        {{}, std::string("a\0b\nc", 5), "Disco importato"},
        {{}, "tab\there", "Disco importato"},
        {{}, "canc\x7f", "Disco importato"},
        {{}, "c1\u0085", "Disco importato"},
        {{"Disco importato"}, "../x", "Disco importato (importato)"},
        {{}, "Caffè: 2024 (copia)", "Caffè: 2024 (copia)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest_name);
        ImportBench bench;
        std::uint8_t seed = 0x70;
        for (const std::string& name : c.taken) bench.target.add_entry(named_entry(seed++, name));
        const auto imported = bench.import(bench.crafter().package(1, c.manifest_name));
        ASSERT_TRUE(imported) << imported.error().message();
        EXPECT_EQ(imported->nome, c.chosen);
        EXPECT_EQ(bench.target.catalog().back().name, c.chosen);
    }
}

TEST(PackageImport, AManifestNameThatTurnsTheTextAroundBecomesDiscoImportato) {
    // U+202A to U+202E and U+2066 to U+2069 are the Unicode controls that embed, override or
    // isolate text direction, so a name holding one can be displayed in another order than it is
    // stored. The last name starts with a terminal's escape sequence for colour.
    for (const std::string name : {"txt\u202eexe", "\u202aa", "b\u202d", "isolato\u2066x",
                                   "\u2069", "\x1b[31mRosso"}) {
        SCOPED_TRACE(name);
        ImportBench bench;
        const auto imported = bench.import(bench.crafter().package(1, name));
        ASSERT_TRUE(imported) << imported.error().message();
        EXPECT_EQ(imported->nome, "Disco importato");
        EXPECT_EQ(bench.target.catalog().back().name, "Disco importato");
    }
}

// The storage sink is set once per process, so the line is checked in a fresh process.
TEST(PackageImportDeathTest, AReplacedNameIsLoggedByItsLengthOnly) {
    // In this style the child process runs the test binary again from its start instead of
    // continuing from a fork, so the sink set inside the statement is the first one in that
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the line must be all that reaches the error stream:
    // the rejected name, 11 bytes long, would break the match if it were printed. The exit code 0
    // also requires the import itself to succeed.
    EXPECT_EXIT(
        {
            storage::set_storage_diag_sink([](std::string_view line) {
                // Lets through only the import's own lines; any other line sent to the sink would
                // spoil the anchored match.
                if (line.starts_with("importazione: ")) {
                    // A string_view need not end in a zero byte, so the length is passed along
                    // with the pointer.
                    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                }
            });
            ImportBench bench;
            const auto imported = bench.import(bench.crafter().package(1, "/etc/passwd"));
            std::exit(imported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^importazione: nome del pacchetto non valido \\(11 byte\\), sostituito da «Disco "
        "importato»\n$");
}

TEST(PackageImport, TheKeyRecordStoredIsTheOneTheManifestOpenedWith) {
    ImportBench bench;
    const Bytes first = random_bytes(32, 11);
    const PackageCrafter crafter(*bench.master, kPackageId, first);
    // The file holds two key records with different bytes: the one the manifest is sealed under,
    // before it, and another after the chunk. An import that kept the last one seen would store a
    // key the disk does not open with.
    std::vector<Segment> file{crafter.header(), crafter.key_record(), crafter.manifest("Foto", 1),
                              crafter.state(), PackageCrafter::chunk(1),
                              record(1, random_bytes(32, 12))};
    const auto imported = bench.import(file);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(run_task(bench.target.space().record_store()->get(
                  state::disk_key_object_key(kPackageId))),
              first);
    // The disk opens in the space with the key it was sealed under.
    EXPECT_EQ(bench.target.open("Foto").placement.size(), 1u);
}

TEST(PackageImport, AManifestStateFormatOutsideOneToThreeIsIgnored) {
    // The state is sealed as version 3; the saved state's version is what the disk kept.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1, 2}, {2, 2}, {3, 3}, {0, 3}, {7, 3}};
    // Formats 1 and 2 both read back as 2, and 3 as 3. The values 0 and 7 are out of range, so the
    // 3 of the sealed state stands.
    for (const auto& [packaged, stored] : cases) {
        ImportBench bench;
        const PackageCrafter crafter = bench.crafter();
        const auto imported = bench.import(std::vector<Segment>{
            crafter.header(),
            crafter.manifest({.nome = "Foto",
                              .descrizione = std::nullopt,
                              .ec = {4, 2},
                              .snapshot_interval_secs = std::nullopt,
                              .dimensione = std::nullopt,
                              .chunk = 0,
                              .byte = 0,
                              .esportato_il = 0,
                              .formato_stato = packaged}),
            crafter.state()});
        ASSERT_TRUE(imported) << imported.error().message();
        EXPECT_EQ(bench.target.open("Foto").format_version, stored) << packaged;
    }
}

TEST(PackageImport, BatchesHoldAtMostSixtyFourChunks) {
    // Progress is reported once with 0 done and then after each batch. With 65 chunks the batches
    // are 64 and 1, hence 0, 64 and 65; with 64 there is no empty second batch, and with no chunks
    // the only call is 0 of 0.
    const struct {
        std::size_t chunks;
        Progress progress;
    } cases[] = {
        {0, {{0, 0}}},
        {63, {{0, 63}, {63, 63}}},
        {64, {{0, 64}, {64, 64}}},
        {65, {{0, 65}, {64, 65}, {65, 65}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks);
        ImportBench bench;
        if (c.chunks == 0) bench.control->stop();  // never consulted without a batch
        const auto imported = bench.import(bench.crafter().package(c.chunks));
        ASSERT_TRUE(imported) << imported.error().message();
        EXPECT_EQ(imported->chunk, c.chunks);
        // Each crafted chunk counts for 200 bytes, so 65 chunks give 13000.
        EXPECT_EQ(imported->byte, 200 * c.chunks);
        EXPECT_EQ(bench.progress, c.progress);
        std::uint64_t puts = 0;
        for (const char* name : {"d1", "d2"}) {
            const auto& counting = *bench.target.storage(name).counting;
            // Listed before anything is read, whatever the package holds.
            EXPECT_EQ(counting.calls(storage::BackendOperation::List), 1u);
            puts += counting.calls(storage::BackendOperation::PutReturningId);
        }
        // Summed over both storages, since the three fragments of a chunk are spread across them.
        // A higher count would mean that a fragment had been sent twice.
        EXPECT_EQ(puts, 3 * c.chunks);
        EXPECT_EQ(bench.target.open("Foto").placement.size(), c.chunks);
    }
}

TEST(PackageImport, ADiskCreatedWhileTheImportIsPausedSurvives) {
    ImportBench bench;
    std::thread other;
    bench.on_progress = [&](std::uint64_t done, std::uint64_t) {
        // Three chunks make one batch, so the calls are 0 of 3 and 3 of 3 and only the first gets
        // past this line. Assigning a second thread over one not yet joined would end the process.
        if (done != 0) return;
        // Paused before the thread starts, so that its resume cannot come first and leave the
        // import waiting for good.
        bench.control->pause();
        other = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            bench.target.add_entry(named_entry(0x77, "Nuovo"));
            bench.control->resume();
        });
    };
    const auto imported = bench.import(bench.crafter().package(3));
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the process.
    other.join();
    ASSERT_TRUE(imported) << imported.error().message();
    std::vector<std::string> names;
    for (const state::DiskEntry& entry : bench.target.catalog()) names.push_back(entry.name);
    // "Nuovo" was added after the import had begun and before it listed its disk. Writing back a
    // catalog read at the beginning would lose it, so the import must add to the catalog as it is
    // at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"Altro", "Cestinato", "Vecchio", "Nuovo", "Foto"}));
}

// The start's clean-up of what creations and imports cut short left.
void clean_up_at_start(const engine::Space& space) {
    (void)run_task([&]() -> Task<bool> {
        // The coroutine reaches `space` through its closure, a temporary that lasts until the end
        // of the statement. run_task returns within that statement, so the reference holds for as
        // long as the coroutine runs.
        co_await engine::remove_unfinished_disks(space);
        co_return true;
    }());
}

// A failed import whose clean-up could not delete one of its fragments keeps that storage's
// marker beside it, so the next start removes it and the package imports again.
TEST(PackageImport, AFragmentLeftByAFailedCleanUpKeepsItsMarkerForTheNextStart) {
    ImportBench bench;
    storage::FaultyBackend& d1 = *bench.target.storage("d1").faulty;
    // With d1 as the only destination the package needs 70 * 3 = 210 puts, 192 of them in the
    // first batch. A fault after 195 strikes in the second, when there are many fragments to clean
    // up.
    d1.add_fault(storage::BackendOperation::PutReturningId,
                 storage::Fault::fail(storage::StorageError::offline()).after(195));
    // Lets one removal through and fails a single one after it, so the clean-up goes on but leaves
    // something behind.
    d1.add_fault(storage::BackendOperation::Remove,
                 storage::Fault::fail(storage::StorageError::offline()).after(1).times(1));
    const std::vector<Segment> file = bench.crafter().package(70);
    ASSERT_FALSE(bench.import(file, std::nullopt, {"d1"}));
    // The rest of the test proves something only if a fragment really was left.
    ASSERT_FALSE(bench.target.storage("d1").objects().empty());

    // The put fault has no limit of its own here, so it must go before the second import can
    // write.
    d1.clear_faults();
    clean_up_at_start(bench.target.space());
    EXPECT_TRUE(bench.target.storage("d1").objects().empty());
    // A destination that still held anything of the id would refuse the package, so success here
    // also confirms the clean-up.
    const auto again = bench.import(file, std::nullopt, {"d1"});
    EXPECT_TRUE(again) << again.error().message();
}

// The fragment keys of the listed disk's placement, and the objects of the id on the
// destinations: equal when nothing is left behind.
std::pair<std::set<std::string>, std::set<std::string>> placed_and_stored(ImportBench& bench) {
    std::set<std::string> placed;
    const state::OpenDisk disk = bench.target.open("Foto");
    for (const auto& [chunk, entry] : disk.placement) {
        for (const auto& fragment : entry.fragments) placed.insert(fragment.object_key);
    }
    std::set<std::string> stored;
    // Takes every object, not just fragments, so a marker left on a destination also makes the two
    // sets differ.
    for (const char* name : {"d1", "d2"}) {
        for (const std::string& key : bench.target.storage(name).objects()) stored.insert(key);
    }
    return {placed, stored};
}

// An import killed before each of its writes in turn; after the restart either a retry comes
// first or the start's clean-up does. The retry succeeds, the clean-up leaves nothing of an
// unlisted disk, and in the end the disk is listed once with exactly its own fragments, the
// other space's fragments of the id untouched.
TEST(PackageImportCut, AnImportCutAtAnyWriteIsRetriedAndLeavesNothingBehind) {
    for (const bool retry_first : {true, false}) {
        bool reached = true;
        // Cuts at write 0, then 1, and so on, until a round ends without reaching its cut. That
        // last round is an import that ran whole, so the loop needs no count of the writes an
        // import makes.
        for (std::uint64_t cut_at = 0; reached; ++cut_at) {
            SCOPED_TRACE(
                fmt::format("{} first, cut at write {}", retry_first ? "retry" : "start", cut_at));
            // Shared by the store of the records and the storages, so their writes form one
            // sequence and the cut can fall between a record and a fragment.
            const auto cut = std::make_shared<storage::testing::WriteCut>();
            ImportBench bench(
                std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                [cut](std::shared_ptr<storage::BlobStore> inner) {
                    return std::make_shared<storage::testing::CutStore>(std::move(inner), cut);
                });
            bench.target.backend_wrap = [cut](std::shared_ptr<storage::StorageBackend> inner) {
                return std::make_shared<storage::testing::CutBackend>(std::move(inner), cut);
            };
            const std::vector<Segment> file = bench.crafter().package(3);
            // Armed only now, after the bench has written its entries through the same wrapped
            // store, so the cut falls in the import and not in the set-up.
            cut->cut_from(cut_at);
            const auto first = bench.import(file);
            reached = cut->reached();
            // Stands for the restart: from here on the clean-up and the retry can write again.
            cut->heal();

            // Reads the catalog afresh on each call, because the clean-up and the retry in between
            // may change it.
            const auto listed = [&] {
                return std::ranges::count(bench.target.catalog(), kPackageId,
                                          &state::DiskEntry::id);
            };
            if (!retry_first) {
                clean_up_at_start(bench.target.space());
                // A late cut can fall after the disk was listed, and then the clean-up must keep
                // it. If it is not listed, the import must have answered with a failure, and
                // neither fragments, markers nor the disk's folder of records may remain.
                if (listed() == 0) {
                    EXPECT_FALSE(first) << "an answered import is not listed";
                    EXPECT_TRUE(bench.target.storage("d1").objects().empty());
                    EXPECT_TRUE(bench.target.storage("d2").objects().empty());
                    EXPECT_FALSE(
                        std::filesystem::exists(bench.folder.path() / "b" / "space" / "disks" /
                                                state::disk_id_text(kPackageId)));
                }
            }
            // With the retry first, this import meets whatever the cut left; otherwise it meets a
            // cleaned space. A disk already listed is not imported again, since its id would be
            // refused.
            if (listed() == 0) {
                const auto again = bench.import(file);
                EXPECT_TRUE(again) << again.error().message();
            }
            // Runs in both orders, after the disk is listed, so it also shows that a clean-up does
            // not take a finished disk for an unfinished one.
            clean_up_at_start(bench.target.space());
            EXPECT_EQ(listed(), 1);
            EXPECT_EQ(run_task(state::load_unfinished_disks(bench.target.space().records())),
                      std::vector<state::UnfinishedDisk>{});
            const auto [placed, stored] = placed_and_stored(bench);
            EXPECT_EQ(placed, stored);
            EXPECT_EQ(bench.target.storage("altro").objects(),
                      std::vector<std::string>{fragment_key(kPackageId, 'e')});
        }
    }
}

// Notes, in one list for every storage, each put ("put" and its key), each fragment put
// ("fragment") and each barrier ("barrier"), after the storage's id.
class DurabilityNotes final : public storage::ForwardingBackend {
  public:
    DurabilityNotes(std::shared_ptr<storage::StorageBackend> inner,
                    std::shared_ptr<std::vector<std::string>> notes)
        : ForwardingBackend(std::move(inner)), notes_(std::move(notes)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        // Noted before the call is forwarded, so the list gives the order in which calls were
        // made, whether or not they succeeded. The key is copied because the view may not outlive
        // the call.
        notes_->push_back(id() + " put " + std::string(key));
        co_return co_await ForwardingBackend::put(key, bytes);
    }
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        notes_->push_back(id() + " fragment");
        co_return co_await ForwardingBackend::put_returning_id(key, bytes);
    }
    Task<storage::Result<void>> make_puts_durable() override {
        // Marks when the barrier was asked for, not when it was done.
        notes_->push_back(id() + " barrier");
        co_return co_await ForwardingBackend::make_puts_durable();
    }

  private:
    std::shared_ptr<std::vector<std::string>> notes_;
};

// The marker is what a clean-up after a cut trusts: a power cut that kept fragments and lost
// the marker would leave them for good, and refuse every later import of the id.
TEST(PackageImportCut, EachDestinationsMarkerIsDurableBeforeItsFirstFragment) {
    ImportBench bench;
    const auto notes = std::make_shared<std::vector<std::string>>();
    bench.target.backend_wrap = [notes](std::shared_ptr<storage::StorageBackend> inner) {
        return std::make_shared<DurabilityNotes>(std::move(inner), notes);
    };
    const auto imported = bench.import(bench.crafter().package(2));
    ASSERT_TRUE(imported) << imported.error().message();
    for (const std::string storage : {"s3:d1", "s3:d2"}) {
        SCOPED_TRACE(storage);
        // Gives the position of the first such note, or the size of the list when there is none;
        // the ASSERT lines below rule out that second case for the marker and the fragment.
        const auto first = [&](const std::string& note) {
            return std::ranges::find(*notes, storage + note) - notes->begin();
        };
        const auto marked = first(" put " + state::unfinished_marker_key(kPackageId));
        // The search starts at the marker, since a barrier that came before it would not cover it.
        // For marker, barrier and fragment at 0, 1 and 2 the check is 1 < 2; with no barrier the
        // position is the list's size, and the check fails.
        const auto barrier = std::find(notes->begin() + marked, notes->end(), storage + " barrier");
        ASSERT_LT(marked, std::ssize(*notes));
        ASSERT_LT(first(" fragment"), std::ssize(*notes));
        EXPECT_LT(barrier - notes->begin(), first(" fragment"));
    }
}

// A storage is emptied of the id only where the leftover's marker holds its import's token: a
// shared storage where another space keeps a disk of the same id is left as it is.
TEST(PackageImportCut, ALeftoverIsRemovedOnlyWhereItsMarkerHoldsItsToken) {
    ImportBench bench;
    const Bytes token = random_bytes(16, 3);
    const std::string marker = state::unfinished_marker_key(kPackageId);
    // d1 is what a cut import leaves on its own destination: a marker with that import's token and
    // a fragment.
    ASSERT_TRUE(run_task(bench.target.storage("d1").local->put(marker, token)));
    ASSERT_TRUE(
        run_task(bench.target.storage("d1").local->put(fragment_key(kPackageId, 'a'), token)));
    // The same marker key, but with another token, as if a different import had written it. The
    // bytes of the fragments play no part; the content of the marker decides.
    ASSERT_TRUE(run_task(bench.target.storage("d2").local->put(marker, random_bytes(16, 4))));
    ASSERT_TRUE(
        run_task(bench.target.storage("d2").local->put(fragment_key(kPackageId, 'b'), token)));
    // Names all three storages, so the clean-up visits each of them and the markers alone make the
    // difference: matching on d1, different on d2, absent on "altro".
    state::UnfinishedDisk cut{.id = kPackageId,
                              .backends = {bucket("d1"), bucket("d2"), bucket("altro")},
                              .mode = state::DiskMode::Cached,
                              .token = token};
    ASSERT_TRUE(run_task(state::note_unfinished_disk(bench.target.space().records(), cut)));

    clean_up_at_start(bench.target.space());

    EXPECT_TRUE(bench.target.storage("d1").objects().empty());
    auto kept = bench.target.storage("d2").objects();
    // Sorted so that the comparison does not depend on the order in which the storage lists its
    // objects.
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{marker, fragment_key(kPackageId, 'b')}));
    EXPECT_EQ(bench.target.storage("altro").objects(),
              std::vector<std::string>{fragment_key(kPackageId, 'e')});
    // The note is dropped although two of its storages were left as they were: nothing there
    // belongs to it, so a later start has nothing more to do.
    EXPECT_EQ(run_task(state::load_unfinished_disks(bench.target.space().records())),
              std::vector<state::UnfinishedDisk>{});
    // What was kept on d2 still counts as a disk of this id, so an import onto it is refused
    // rather than mixed in with the other space's fragments.
    const auto again = bench.import(bench.crafter().package(2), std::nullopt, {"d2"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "questo disco è già presente su questo supporto");
}

}  // namespace
}  // namespace velmora::transfer::package_import_test
