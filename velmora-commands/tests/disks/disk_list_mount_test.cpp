/*
 * Checks the disk list's JSON text, character for character, against cards written by hand. Disks
 * are made in two spaces and then put into their states through the stored catalog, the
 * mounted-disks table and the marks and progress kept in the application state. The listing is
 * built from what is read of both spaces together with that application state, and the
 * random-looking ids in its text are replaced by disk names so that it can be compared. The stored
 * files are read just before and just after the listing, so the whole set-up has to be finished by
 * then.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/disk_list_entries.hpp>
#include <velmora/commands/disks/disk_list_status.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../drive_space.hpp"

namespace velmora::commands::disk_list_mount_test {
namespace {

using storage::testing::run_task;
namespace fs = std::filesystem;

// Every file under `root` with its bytes.
std::map<fs::path, std::string> files_under(const fs::path& root) {
    // Keyed by path, so two readings compare equal whatever order the folder is walked in.
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes as they are on platforms that translate line ends.
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// An opened space with the text that stands for it in the application state's keys, such as
// {"local", "Montato"}, and in the cards.
struct ListedSpace {
    std::string text;
    std::shared_ptr<const engine::Space> space;
};

// Two spaces with disks in every state the list tells apart, one of them on a real drive.
class DiskListTest : public testing::DriveSpaceTest {
  protected:
    // Opening a name that the space lacks creates the disk. Its id is kept under the name alone,
    // so a name must not be used in both spaces: the second id would replace the first and
    // `listed_text` would leave the first as hex.
    DiskId make(const ListedSpace& space, const std::string& name) {
        auto disk = run_task(engine::open_disk(*space.space, name));
        EXPECT_TRUE(disk) << name;
        ids[name] = disk->disk_id;
        return disk->disk_id;
    }

    void change_entry(const ListedSpace& space, const std::string& name,
                      const std::function<void(state::DiskEntry&)>& change) {
        // The change runs inside the catalog's update, which stores the list afterwards. A name
        // that is not there changes nothing and still succeeds. ASSERT here leaves this helper,
        // not the calling test.
        ASSERT_TRUE(run_task(state::update_disk_catalog(
            space.space->records(),
            [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
                for (state::DiskEntry& entry : entries) {
                    if (entry.name == name) change(entry);
                }
                return {};
            })));
    }

    // Disks being reclaimed are read apart from the status listing. Sizes that cannot be read
    // become an empty optional and do not fail the test, unlike the other two reads.
    GatheredSpace gather(const ListedSpace& space) {
        auto listing = run_task(disk_list_status(space.space));
        EXPECT_TRUE(listing) << listing.error();
        auto reclaiming = run_task(state::load_reclaiming_disk_entries(space.space->records()));
        EXPECT_TRUE(reclaiming);
        auto sizes = run_task(state::load_disk_sizes(space.space->records()));
        return {space.text, std::move(*listing),
                sizes ? std::optional(std::move(*sizes)) : std::nullopt, std::move(*reclaiming)};
    }

    // The list's text with each disk id written as its name.
    std::string listed_text() {
        // The local space goes first, and the expected text depends on it.
        const GatheredSpace spaces[] = {gather(local), gather(cloud)};
        std::string text = record_text(nlohmann::ordered_json(disk_list_entries(*state, spaces)));
        for (const auto& [name, id] : ids) {
            const std::string hex = state::disk_id_text(id);
            // Searching again from the start comes to an end because the name put in place of the
            // id does not contain the id's hex.
            for (auto at = text.find(hex); at != std::string::npos; at = text.find(hex))
                text.replace(at, hex.size(), "<" + name + ">");
        }
        return text;
    }

    // Members are built in this order after the base class, whose `space` is already there to be
    // shared.
    ListedSpace local{"local", space};
    // Handed straight to the listing under the text "cloud"; this fixture does not sign it in to
    // the session.
    ListedSpace cloud{"cloud", make_space("nuvola")};
    std::map<std::string, DiskId> ids;
};

// One card as the list writes it, disk ids written as names; the fields a disk of an empty
// catalog entry has unless given.
struct Card {
    // The values below are raw JSON pieces pasted into the card, so a text brings its own quotes
    // ("X:" is written with them) while null goes bare.
    std::string name;
    std::string space = "local";
    std::string dimensione = "null";
    std::string drive = "null";
    std::string flags = R"("closing":false,"needs_reauth":false,"formato_da_convertire":false)";
    std::string byo = R"("is_byo":false,"byo_provider":null)";
    std::string damaged = "false";
    // Starts with the value of `reclaiming` itself, since `card` has already written that key, and
    // goes on with the two counters.
    std::string reclaim = R"(false,"reclaiming_done":0,"reclaiming_total":0)";
    std::string move = "null";
    std::string operation = "null";
};

// Fixes the order of the keys as well as their values: the comparison is of text, so a key moved,
// added or dropped shows up as a difference.
std::string card(const Card& card) {
    return R"({"id":"<)" + card.name + R"(>","name":")" + card.name +
           R"(","description":null,"files":0,"dirs":0,"logical_bytes":0,"physical_bytes":0,)"
           R"("dimensione":)" +
           card.dimensione + R"(,"mounted_on":)" + card.drive + "," + card.flags + "," + card.byo +
           R"(,"space":")" + card.space + R"(","size_history":[],"damaged":)" + card.damaged +
           R"(,"reclaiming":)" + card.reclaim + R"(,"spostamento":)" + card.move +
           R"(,"operazione":)" + card.operation +
           R"(,"operazione_fatti":0,"operazione_totale":0,"errore_upload":null})";
}

TEST_F(DiskListTest, EveryStateOfADiskHasItsCardAndNothingIsWritten) {
    // Local: mounted and marked for conversion; detached while its worker runs; finalised;
    // damaged; in the disk trash; moving to the space's own store; being reclaimed.
    const DiskId mounted = make(local, "Montato");
    // Stored under the disk's id; the card shows it as `dimensione` 1000, where disks without a
    // stored size show null.
    ASSERT_TRUE(run_task(state::save_disk_sizes(local.space->records(), mounted, 1000)));
    ASSERT_EQ(mount("Montato", "X:"), false);
    state->legacy_format_disks->with([](auto& marks) { marks.insert({"local", "Montato"}); });
    make(local, "Staccato");
    ASSERT_EQ(mount("Staccato", "Y:"), false);
    // The handle stays in the table with its host gone. The card then says closing is true and
    // names no drive.
    state->mounts.with([](auto& mounts) { mounts.at({"local", "Staccato"})->host.reset(); });
    // Opened here and not through `make`, because the session needs the disk object itself. The id
    // is noted before the disk is moved away.
    auto finished = run_task(engine::open_disk(*local.space, "Finito"));
    ids["Finito"] = finished->disk_id;
    auto background = std::shared_ptr<mount::MountHandle>(
        mount::start_background_session(std::move(*finished), mount::SnapshotPolicy{}));
    // The session ends its work on its own thread, so the test waits up to 10 s, looking every 10
    // ms, and puts it in the table only once it is finalised.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mount::mount_finalized_get(*background) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(mount::mount_finalized_get(*background));
    state->mounts.with([&](auto& mounts) { mounts[{"local", "Finito"}] = std::move(background); });
    const DiskId damaged = make(local, "Guasto");
    const std::vector<std::uint8_t> garbage = {1, 2, 3};
    // Three bytes written straight to the store in place of the disk's state. The catalog entry is
    // untouched, so the disk keeps its name in the list but counts as damaged.
    ASSERT_TRUE(run_task(store_of("locale").put(state::state_object_key(damaged), garbage)));
    make(local, "Cestinato");
    // A disk in the trash gets no card: this name does not occur in the expected text.
    change_entry(local, "Cestinato", [](state::DiskEntry& entry) { entry.deleted_at = 5; });
    make(local, "Trasloco");
    change_entry(local, "Trasloco", [](state::DiskEntry& entry) {
        // An empty destination means the space's own store, hence tipo "local" with a null
        // provider; 77 comes back as `iniziato`.
        entry.spostamento = state::Spostamento{.destinazione = {}, .ec = {1, 0}, .avviato_il = 77};
    });
    make(local, "Recuperato");
    change_entry(local, "Recuperato", [](state::DiskEntry& entry) { entry.reclaiming = 9; });
    // Progress is looked up by the disk's id text, while mounts and marks go by name. {3, 10}
    // becomes 3 done of 10.
    state->reclaim_progress->with([&](auto& progress) {
        progress[{"local", state::disk_id_text(ids["Recuperato"])}] = {3, 10};
    });
    // Kept in a variable so that the operation is still under way when the list is read; it gives
    // the card its "elimina".
    const auto reclaim_operation = app::begin_operation(*state, "local", "Recuperato", "elimina");

    // Cloud: a disk on a WebDAV storage marked for re-authorisation; one moving to a storage
    // that cannot be opened; one being reclaimed with no progress yet.
    make(cloud, "Nuvola");
    // One storage of its own is enough to make the disk `is_byo`, with the provider named after
    // the storage's type.
    change_entry(cloud, "Nuvola", [](state::DiskEntry& entry) {
        entry.backends = {storage::config::WebDav{"https://dav.example/x", "u", "p"}};
    });
    state->needs_reauth->with([](auto& marks) { marks.insert({"cloud", "Nuvola"}); });
    make(cloud, "Verso");
    change_entry(cloud, "Verso", [](state::DiskEntry& entry) {
        // The destination is not empty, so the move is of tipo "byo", and its provider is named
        // even though the storage does not open.
        entry.spostamento =
            state::Spostamento{.destinazione = {storage::config::S3{"ftp://x", "r", "b", "a", "s"}},
                               .ec = {1, 0},
                               .avviato_il = 88};
    });
    make(cloud, "Svanito");
    // With no progress noted the counters are 0 of 0, and with no operation begun `operazione` is
    // null.
    change_entry(cloud, "Svanito", [](state::DiskEntry& entry) { entry.reclaiming = 9; });

    const auto before = files_under(spaces());
    const std::string listed = listed_text();
    EXPECT_EQ(files_under(spaces()), before);
    // Listing does change the table in memory: it drops the finalised session, and the card of
    // "Finito" is that of a disk with no drive.
    EXPECT_FALSE(state->mounts.with([](auto& mounts) {
        return mounts.contains({"local", "Finito"});
    }));

    // Live disks come first, local then cloud, in the order they were made; those being reclaimed
    // follow, again local then cloud. So "Recuperato" stands after the cloud's "Verso".
    const std::string expected =
        "[" +
        card({.name = "Montato",
              .dimensione = "1000",
              .drive = R"("X:")",
              .flags = R"("closing":false,"needs_reauth":false,"formato_da_convertire":true)"}) +
        "," +
        card({.name = "Staccato",
              .flags = R"("closing":true,"needs_reauth":false,"formato_da_convertire":false)"}) +
        "," + card({.name = "Finito"}) + "," + card({.name = "Guasto", .damaged = "true"}) + "," +
        card({.name = "Trasloco",
              .move = R"({"tipo":"local","provider":null,"da_copiare":0,"iniziato":77})"}) +
        "," +
        card({.name = "Nuvola",
              .space = "cloud",
              .flags = R"("closing":false,"needs_reauth":true,"formato_da_convertire":false)",
              .byo = R"("is_byo":true,"byo_provider":"WebDAV")"}) +
        "," +
        // Its move's destination does not open, so neither does the disk.
        card({.name = "Verso",
              .space = "cloud",
              .damaged = "true",
              .move = R"({"tipo":"byo","provider":"S3","da_copiare":0,"iniziato":88})"}) +
        "," +
        card({.name = "Recuperato",
              .reclaim = R"(true,"reclaiming_done":3,"reclaiming_total":10)",
              .operation = R"("elimina")"}) +
        "," +
        card({.name = "Svanito",
              .space = "cloud",
              .reclaim = R"(true,"reclaiming_done":0,"reclaiming_total":0)"}) +
        "]";
    EXPECT_EQ(listed, expected);

    // The re-authorisation mark stays until the disk is reconnected.
    EXPECT_TRUE(state->needs_reauth->with([](auto& marks) {
        return marks.contains(app::DiskKey{"cloud", "Nuvola"});
    }));
}

}  // namespace
}  // namespace velmora::commands::disk_list_mount_test
