/*
 * Drives create_disk and its helpers on a catalog kept in the fixture's folder, and compares both
 * the answer and what ends up stored. The first tests use the fixture's sample entries, where A is
 * live, B is in the trash and R is being purged, and read the catalog back after the calls. The
 * error-text test needs no AppState: it fills an in-memory space with its own entries and passes
 * the errors in. The last test puts a kill point in front of the record store, then runs creation,
 * start-up clean-up and, where needed, a retry in that order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/disks/create_disk.hpp>
#include <velmora/commands/disks/create_disk_error_text.hpp>
#include <velmora/commands/disks/nome_disco_libero.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/unfinished_disk_removal.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/write_cut.hpp>

#include "disk_catalog_fixture.hpp"

namespace velmora::commands::create_disk_test {
namespace {

using storage::testing::run_task;
using Answer = std::expected<void, std::string>;

const std::string kExists = "Esiste già un disco con questo nome.";
const std::string kBlank = "il nome del disco non può essere vuoto";

// The name goes in as the refusal shows it, already trimmed: creating " B\t" must answer
// trash_text("B").
std::string trash_text(const std::string& name) {
    return "Un disco chiamato «" + name +
           "» è nel Cestino dischi (eliminato, ma recuperabile per 30 giorni), e ne tiene ancora "
           "il nome. Aprilo dal «🗑 Cestino dischi» per ripristinarlo o eliminarlo "
           "definitivamente, oppure scegli un altro nome.";
}

// Every file of the folder tree, by its path.
std::set<std::filesystem::path> files_under(const std::filesystem::path& root) {
    std::set<std::filesystem::path> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files.insert(item.path());
    }
    return files;
}

class CreateDiskTest : public testing::DiskCatalogTest {
  protected:
    Answer create(const std::string& name) { return run_task(create_disk(*state, name)); }
    std::set<std::filesystem::path> stored_files() const { return files_under(folder.path()); }
};

TEST_F(CreateDiskTest, ANameHeldByALiveOrTrashedDiskIsRefusedWithNothingWritten) {
    const auto before = stored_files();
    EXPECT_EQ(create("A"), std::unexpected(kExists));
    EXPECT_EQ(create("B"), std::unexpected(trash_text("B")));
    // Trimming comes before the lookup, so the padded name meets the trashed B and the text quotes
    // the bare name.
    EXPECT_EQ(create(" B\t"), std::unexpected(trash_text("B")));
    // Two spaces trim down to nothing, which gives the same refusal as the empty name.
    EXPECT_EQ(create("  "), std::unexpected(kBlank));
    EXPECT_EQ(create(""), std::unexpected(kBlank));
    // The path sets cannot show a file rewritten in place, so the catalog's content is compared as
    // well.
    EXPECT_EQ(catalog(), testing::sample_catalog());
    EXPECT_EQ(stored_files(), before);
}

TEST_F(CreateDiskTest, ANewDiskTakesTheTrimmedNameAlsoOverADiskBeingPurged) {
    EXPECT_EQ(create(" N "), Answer{});
    EXPECT_EQ(create("R"), Answer{});
    const auto entries = catalog();
    // The indexing below counts back from the end and needs these two extra entries. New disks are
    // appended, so N is last but one and R is last.
    ASSERT_EQ(entries.size(), testing::sample_catalog().size() + 2);
    const state::DiskEntry& n = entries[entries.size() - 2];
    const state::DiskEntry& r = entries.back();
    EXPECT_EQ(n.name, "N");
    EXPECT_EQ(r.name, "R");
    for (const state::DiskEntry* created : {&n, &r}) {
        EXPECT_FALSE(created->deleted_at || created->reclaiming || created->description);
        EXPECT_TRUE(created->backends.empty());
        // The redundancy of a new disk is copied from the space's defaults as a data and parity
        // pair.
        EXPECT_EQ(created->ec, (std::pair{space->default_data(), space->default_parity()}));
    }
    // The earlier entry stays in the catalog while it is purged, so the new R must have an id of
    // its own.
    EXPECT_NE(r.id, entries[2].id);
    // The disk was asked for as " N "; the clash with "N" shows that the trimmed form is the one
    // held.
    EXPECT_EQ(create("N"), std::unexpected(kExists));

    // Nothing is left open: no drive, no local folders until the disk is next opened.
    EXPECT_TRUE(state->mounts.with([](const auto& mounts) { return mounts.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "cache"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "pending"));
}

TEST_F(CreateDiskTest, ACreationNeedsTheLocalAccountUnlocked) {
    state->session.session.local_space.reset();
    EXPECT_EQ(create("N"), std::unexpected("Non autenticato."));
}

TEST_F(CreateDiskTest, AFreeNameIsOneNoLiveOrTrashedDiskBears) {
    // " A " is trimmed and found taken, while "a" is free because names are compared with their
    // case. R is free since a disk being purged no longer holds its name.
    const std::pair<const char*, bool> cases[] = {
        {" A ", false}, {"B", false}, {"R", true}, {"a", true}, {"C", false}, {"Nuovo", true},
    };
    for (const auto& [name, free] : cases) {
        EXPECT_EQ(run_task(nome_disco_libero(*state, name, "local")), free) << name;
    }
    // The last argument picks the catalog: "x" is treated like "local" and finds A taken, while
    // "cloud" without a signed-in account is an error and not a yes or no.
    EXPECT_EQ(run_task(nome_disco_libero(*state, "A", "x")), false) << "any text but cloud";
    EXPECT_EQ(run_task(nome_disco_libero(*state, "A", "cloud")),
              std::unexpected("Non connesso a un account Velmora."));
}

TEST(CreateDiskErrorText, TheTextFollowsTheFailure) {
    const auto store = std::make_shared<storage::MemoryStore>();
    const auto space = app::open_space(std::make_shared<const crypto::LockedKey>(crypto::SymKey{}),
                                       store, std::make_shared<storage::MemoryBackend>("local"));
    // The error is taken by value and then moved on, so the const `exists` below can be passed
    // several times.
    const auto text = [&](state::CoreError error, std::string name = "Foto") {
        return run_task(create_disk_error_text(std::move(error), *space, std::move(name)));
    };
    EXPECT_EQ(text(state::CoreError::from_storage(storage::StorageError::offline())),
              "Server Velmora non raggiungibile: il disco non è stato creato. Riprova quando "
              "torna disponibile.");
    EXPECT_EQ(text(state::CoreError::from_storage(storage::StorageError::backend("pieno"))),
              "storage: backend: pieno");
    EXPECT_EQ(text(state::CoreError(state::CoreError::Kind::TooFewBackends)),
              "backend insufficienti per la ridondanza richiesta");

    auto trashed = testing::catalog_entry(1, "Foto");
    trashed.deleted_at = 5;
    auto purged = testing::catalog_entry(2, "Vecchio");
    purged.deleted_at = 5;
    purged.reclaiming = 6;
    // A DiskExists error does not say who holds the name, so its text is chosen by reading this
    // catalog. The entries must be stored before those checks.
    ASSERT_TRUE(run_task(state::update_disk_catalog(
        space->records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            entries = {trashed, purged, testing::catalog_entry(3, "Vecchio")};
            return {};
        })));
    const state::CoreError exists(state::CoreError::Kind::DiskExists);
    // Foto has deleted_at but no reclaiming, so it counts as trashed. Vecchio below is held by a
    // live disk beside the purged one and gets the plain text.
    EXPECT_EQ(text(exists), trash_text("Foto"));
    EXPECT_EQ(text(exists, "foto"), kExists);
    EXPECT_EQ(text(exists, "Vecchio"), kExists) << "a disk being purged holds no name";
    // Set after the other checks, because they need the catalog to be readable.
    store->fail(storage::BlobStoreOperation::Get, storage::StorageError::backend("rotto"));
    EXPECT_EQ(text(exists), kExists) << "an unreadable catalog counts as no trashed disk";
}

// The start's clean-up of what creations and imports cut short left.
void clean_up_at_start(const engine::Space& space) {
    (void)run_task([&]() -> Task<bool> {
        co_await engine::remove_unfinished_disks(space);
        co_return true;
    }());
}

// The catalog fixture with its record store behind a kill point.
class CutCatalog final : public testing::DiskCatalogTest {
  public:
    // Store and test share one WriteCut, so the test can arm and heal the store that the fixture
    // has already wrapped.
    explicit CutCatalog(const std::shared_ptr<storage::testing::WriteCut>& cut)
        : DiskCatalogTest([cut](std::shared_ptr<storage::BlobStore> inner) {
              return std::make_shared<storage::testing::CutStore>(std::move(inner), cut);
          }) {}
    // An empty body makes the fixture a concrete class, so a plain TEST can build a fresh one for
    // each cut. Built by hand, it does not get gtest's SetUp call.
    void TestBody() override {}
    using DiskCatalogTest::catalog;
    using DiskCatalogTest::space;
    using DiskCatalogTest::state;

    // The ids named by the disk folders of the local store.
    [[nodiscard]] std::set<std::string> stored_disks() const {
        std::set<std::string> ids;
        const std::filesystem::path root = folder.path() / "spazio" / "disks";
        // A cut before anything of a disk is stored can leave this folder absent, and
        // directory_iterator would throw on it.
        if (!std::filesystem::exists(root)) return ids;
        for (const auto& item : std::filesystem::directory_iterator(root))
            ids.insert(item.path().filename().string());
        return ids;
    }
};

// A creation killed before each of its writes in turn, then the next start: the disk is listed
// and opens, or nothing of it is left; a retry then creates it.
TEST(CreateDiskCut, ACreationCutAtAnyWriteLeavesNothingAfterTheNextStart) {
    bool reached = true;
    // Ends after the first run whose cut was not reached. If a creation made 3 writes, cuts 0, 1
    // and 2 would stop it and the run with 3 would complete.
    for (std::uint64_t cut_at = 0; reached; ++cut_at) {
        SCOPED_TRACE("cut at write " + std::to_string(cut_at));
        const auto cut = std::make_shared<storage::testing::WriteCut>();
        CutCatalog bench(cut);
        // Armed once the bench is built, so that the cut falls on the creation and not on the
        // fixture's own writes.
        cut->cut_from(cut_at);
        const Answer first = run_task(create_disk(*bench.state, "Nuovo"));
        // Read before the clean-up and the retry, whose writes must not count as the creation's.
        reached = cut->reached();

        // The next start has a working store again; the clean-up needs it to write.
        cut->heal();
        clean_up_at_start(*bench.space);
        EXPECT_EQ(run_task(state::load_unfinished_disks(bench.space->records())),
                  std::vector<state::UnfinishedDisk>{});
        const auto listed = [&] {
            std::set<std::string> ids;
            for (const state::DiskEntry& entry : bench.catalog())
                ids.insert(state::disk_id_text(entry.id));
            return ids;
        };
        for (const std::string& id : bench.stored_disks()) {
            EXPECT_TRUE(listed().contains(id)) << "left behind: " << id;
        }
        const bool created = std::ranges::any_of(
            bench.catalog(), [](const state::DiskEntry& entry) { return entry.name == "Nuovo"; });
        // Only one mismatch is ruled out: a success with no entry. A creation cut after its entry
        // was stored may answer an error and still be listed, and then no retry is made, since the
        // name is taken.
        if (!created) {
            EXPECT_FALSE(first) << "an answered creation is not listed";
            EXPECT_EQ(run_task(create_disk(*bench.state, "Nuovo")), Answer{});
        }
        // Holds on both paths: the disk survived the cut, or the retry has just made it.
        EXPECT_TRUE(run_task(engine::open_existing_disk(*bench.space, "Nuovo")));
    }
}

}  // namespace
}  // namespace velmora::commands::create_disk_test
