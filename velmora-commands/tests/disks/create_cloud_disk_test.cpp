// The cloud disk creation commands as the page calls them over the real WebSocket bridge, on a
// cloud space of the fake account service.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/create_cloud_disk.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../memory_storages.hpp"
#include "cloud_space.hpp"
#include "disk_catalog_fixture.hpp"

namespace velmora::commands::create_cloud_disk_test {
namespace {

using Json = nlohmann::json;
using storage::testing::run_task;
using testing::Answer;
namespace config = storage::config;

// These constants hold the whole answer, key and text together, so a right sentence under a wrong
// key would still fail. The blank name is refused by both commands with this one answer.
const std::string kBlankName =
    app::i18n_error("err.disco.nome_vuoto", {}, "Il nome del disco non può essere vuoto.");
const std::string kBadRedundancy =
    app::i18n_error("err.ridondanza_non_valida", {}, "Parametri di ridondanza non validi.");
const std::string kOneProvider =
    app::i18n_error("err.byo.un_provider", {},
                    "In questa fase un disco BYO usa un solo provider (nessuna ridondanza).");
const std::string kNeedsCloud =
    app::i18n_error("err.cloud.serve_per_disco", {},
                    "Connettiti a un account Velmora per creare un disco su cloud.");
const std::string kNeedsCloudForVelmora =
    app::i18n_error("err.cloud.serve_per_disco_velmora", {},
                    "Connettiti a un account Velmora per creare un disco Velmora.");
const std::string kOffline = app::i18n_error(
    "err.offline.crea", {}, "Offline: non puoi creare dischi. Riconnettiti quando torni online.");
// Unlike the answers above, this one and the next are plain text without a key, and are compared
// as they stand.
const std::string kExists = "Esiste già un disco con questo nome.";
const std::string kUnreachable =
    "Server Velmora non raggiungibile: il disco non è stato creato. Riprova quando torna "
    "disponibile.";

// The provider goes in as a parameter beside a text that already names it, so both must agree with
// the command's answer.
std::string link_first(std::string_view provider, std::string_view text) {
    const app::ErrorParameter parameters[] = {{"provider", provider}};
    return app::i18n_error("err.oauth.collega_prima_disco", parameters, text);
}

std::string trash_text(const std::string& name) {
    return "Un disco chiamato «" + name +
           "» è nel Cestino dischi (eliminato, ma recuperabile per 30 giorni), e ne tiene ancora "
           "il nome. Aprilo dal «🗑 Cestino dischi» per ripristinarlo o eliminarlo "
           "definitivamente, oppure scegli un altro nome.";
}

// The storage as the page sends it. kS3Stored below is what the catalog must hold for it: the same
// five values, with `kind` turned into the type of the config.
const Json kS3Choice = {{"kind", "s3"},       {"endpoint", "https://s3.example"},
                        {"region", "eu"},     {"bucket", "secchio"},
                        {"access", "chiave"}, {"secret", "segreto"}};
const config::S3 kS3Stored{.endpoint = "https://s3.example",
                           .region = "eu",
                           .bucket = "secchio",
                           .access = "chiave",
                           .secret = "segreto"};

// None has no cloud session at all; Offline has one with a null client and its online flag off.
// The commands answer these two differently.
enum class Account { None, Offline, Online };

// Calls go from the page over the bridge to commands that work on `state`, whose cloud session
// points at the space of the fake service. Tests then read the catalog straight from that space,
// not through the commands being tested.
class CreateCloudDiskTest : public ::testing::Test {
  protected:
    CreateCloudDiskTest() {
        state::BackendOpener opener;
        // The opener gets the account client before it is moved into the factory, which supplies
        // the space's storage backends from then on.
        opener.account_client = cloud.client;
        engine::set_space_backend_factory(*cloud.space,
                                          testing::memory_storages(std::move(opener)));
        // This already writes to the service, so the tests compare counts of writes with a
        // baseline taken later, never with zero.
        seed_catalog(*cloud.space);
        cloud.sign_in(*state);
        // Dropbox is linked by default; this token is what a new Dropbox disk is expected to
        // store.
        state->session.session.dropbox_credentials.emplace("rt-dropbox");
    }

    // Takes the space as an argument because one test seeds a second space of its own. Whatever
    // the catalog held is replaced by the sample entries.
    static void seed_catalog(const engine::Space& space) {
        const auto written = run_task(state::update_disk_catalog(
            space.records(),
            [](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
                entries = testing::sample_catalog();
                return {};
            }));
        ASSERT_TRUE(written) << written.error().message();
    }

    void use_account(Account account) {
        // The session is dropped before it is rebuilt, so nothing of the previous account setting
        // carries over.
        state->session.session.cloud.reset();
        if (account != Account::None) cloud.sign_in(*state, account == Account::Online);
    }

    // A failed load is recorded and gives an empty list, so the caller's comparison fails as well
    // instead of reading a value that is not there.
    [[nodiscard]] std::vector<state::DiskEntry> catalog(const engine::Space& space) const {
        auto entries = run_task(state::load_disk_catalog(space.records()));
        EXPECT_TRUE(entries) << entries.error().message();
        return entries.value_or(std::vector<state::DiskEntry>{});
    }
    [[nodiscard]] std::vector<state::DiskEntry> catalog() const { return catalog(*cloud.space); }

    // A call of `command` with the page's usual arguments, `changes` put over them.
    Answer create(std::string_view command, const Json& changes = Json::object()) {
        // Changes replace whole top-level values: {"parity", 1} leaves `data` at 1, and a new
        // `backends` list takes the place of the S3 one without being joined to it. A field can be
        // changed this way but not left out.
        Json args = command == "create_byo_disk" ? Json{{"name", "Foto"},
                                                        {"backends", Json::array({kS3Choice})},
                                                        {"data", 1},
                                                        {"parity", 0},
                                                        {"ephemeral", false}}
                                                 : Json{{"name", "Foto"}, {"ephemeral", false}};
        args.update(changes);
        return page.call(std::string(command), args);
    }

    // Counts requests since the service started, so it is useful only as a difference between two
    // moments.
    [[nodiscard]] std::size_t blob_writes() const { return cloud.requests("PUT", "/v1/blob"); }

    // Members are built in this order and destroyed in reverse: the page goes first, then the
    // state it serves, and the folder that holds the state's config path last.
    storage::testing::TempFolder folder;
    testing::CloudSpace cloud;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::CommandPage page{state};
};

// The rows peel the checks off one by one. With every fault present the blank name wins; once the
// name is good, the redundancy does; then the number of storages, the unlinked provider, the
// missing account and finally the offline session. Swapping two checks in the command would change
// the answer of a row with both faults.
TEST_F(CreateCloudDiskTest, TheFirstFaultInTheCheckOrderIsTheAnswer) {
    const Json dropbox = {{"kind", "dropbox"}};
    // `faults` serves just the failure message; `changes` goes over the usual arguments, and
    // `first` is the one answer expected although several faults may be present.
    struct Case {
        const char* faults;
        std::string_view command;
        Account account;
        bool dropbox_linked;
        Json changes;
        std::string first;
    };
    const Case cases[] = {
        {"blank name, data 0, parity 1, no storage, no account",
         "create_byo_disk",
         Account::None,
         false,
         {{"name", " \t "}, {"data", 0}, {"parity", 1}, {"backends", Json::array()}},
         kBlankName},
        {"name of Unicode blanks only",
         "create_byo_disk",
         Account::Online,
         true,
         {{"name", "\u00a0\u3000\n"}},
         kBlankName},
        {"data 0, parity 1, two storages, Dropbox unlinked, no account",
         "create_byo_disk",
         Account::None,
         false,
         {{"data", 0}, {"parity", 1}, {"backends", Json::array({dropbox, kS3Choice})}},
         kBadRedundancy},
        {"parity 1, Dropbox unlinked, no account",
         "create_byo_disk",
         Account::None,
         false,
         {{"parity", 1}, {"backends", Json::array({dropbox})}},
         kOneProvider},
        {"two storages, offline",
         "create_byo_disk",
         Account::Offline,
         true,
         {{"backends", Json::array({kS3Choice, kS3Choice})}},
         kOneProvider},
        {"no storage",
         "create_byo_disk",
         Account::Online,
         true,
         {{"backends", Json::array()}},
         kOneProvider},
        {"Dropbox unlinked, no account",
         "create_byo_disk",
         Account::None,
         false,
         {{"backends", Json::array({dropbox})}},
         link_first("Dropbox", "Collega prima l'account Dropbox, poi crea il disco.")},
        {"Google Drive unlinked, offline",
         "create_byo_disk",
         Account::Offline,
         true,
         {{"backends", Json::array({{{"kind", "gdrive"}}})}},
         link_first("Google Drive", "Collega prima l'account Google Drive, poi crea il disco.")},
        {"OneDrive unlinked",
         "create_byo_disk",
         Account::Online,
         true,
         {{"backends", Json::array({{{"kind", "onedrive"}}})}},
         link_first("OneDrive", "Collega prima l'account OneDrive, poi crea il disco.")},
        {"Dropbox linked, no account",
         "create_byo_disk",
         Account::None,
         true,
         {{"backends", Json::array({dropbox})}},
         kNeedsCloud},
        {"S3, offline", "create_byo_disk", Account::Offline, false, Json::object(), kOffline},
        {"blank name, no account",
         "create_velmora_disk",
         Account::None,
         false,
         {{"name", ""}},
         kBlankName},
        {"no account", "create_velmora_disk", Account::None, false, Json::object(),
         kNeedsCloudForVelmora},
        {"offline", "create_velmora_disk", Account::Offline, false, Json::object(), kOffline},
    };
    // The baseline is taken once, so a write by any row shows in the check after the loop.
    const std::size_t writes = blob_writes();
    for (const Case& refused : cases) {
        use_account(refused.account);
        // Unlinked first and linked again only if the row asks for it, which makes each row
        // independent of the ones before. The S3 rows are not bothered by an unlinked Dropbox.
        state->session.session.dropbox_credentials.reset();
        if (refused.dropbox_linked) state->session.session.dropbox_credentials.emplace("rt");
        EXPECT_EQ(create(refused.command, refused.changes), testing::failed(refused.first))
            << refused.command << ": " << refused.faults;
    }
    use_account(Account::Online);
    // The catalog check covers what is listed, and the count covers writes it cannot show, such as
    // the same content stored again.
    EXPECT_EQ(catalog(), testing::sample_catalog());
    EXPECT_EQ(blob_writes(), writes) << "a refused creation writes nothing";
}

TEST_F(CreateCloudDiskTest, ANewDiskIsStoredClosedAsTheCallDescribesIt) {
    // The blanks around the name are kept as typed: a name is refused when it has nothing but
    // blanks, not trimmed. Four data fragments with parity 0 are accepted on a single storage.
    EXPECT_EQ(create("create_byo_disk", {{"name", " dati "}, {"data", 4}, {"ephemeral", true}}),
              "null");
    // The choice carries no token; the command has to take it from the linked account in the
    // session.
    EXPECT_EQ(create("create_byo_disk",
                     {{"name", "Scatola"}, {"backends", Json::array({{{"kind", "dropbox"}}})}}),
              "null");
    EXPECT_EQ(create("create_velmora_disk", {{"name", "Nuvola"}}), "null");
    EXPECT_EQ(create("create_velmora_disk", {{"name", "Al volo"}, {"ephemeral", true}}), "null");

    struct Expected {
        std::string name;
        storage::BackendConfig backend;
        std::pair<std::uint8_t, std::uint8_t> ec;
        state::DiskMode mode;
    };
    // In the order of the calls above. The `ephemeral` argument decides the mode, and a disk made
    // without naming a redundancy gets {1, 0}.
    const Expected expected[] = {
        {" dati ", kS3Stored, {4, 0}, state::DiskMode::Ephemeral},
        {"Scatola", config::Dropbox{"rt-dropbox"}, {1, 0}, state::DiskMode::Cached},
        {"Nuvola", config::Server{}, {1, 0}, state::DiskMode::Cached},
        {"Al volo", config::Server{}, {1, 0}, state::DiskMode::Ephemeral},
    };
    const auto entries = catalog();
    const auto sample = testing::sample_catalog();
    ASSERT_EQ(entries.size(), sample.size() + std::size(expected));
    // The old entries must come first and be unchanged, since the loop below finds the new ones by
    // position: the first is at index sample.size().
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), entries.begin()));
    // Ids of old and new disks go into one set, where a duplicate would collapse and make it
    // smaller than the list.
    std::set<DiskId> ids;
    for (const auto& entry : entries) ids.insert(entry.id);
    EXPECT_EQ(ids.size(), entries.size()) << "every new disk has an id of its own";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const state::DiskEntry& entry = entries[sample.size() + i];
        // Starts from a default entry and sets the expected fields, so any other field the command
        // filled in, such as a deletion time, breaks the equality. The id is copied from the entry
        // itself because it cannot be known beforehand; its uniqueness was checked above.
        state::DiskEntry wanted;
        wanted.id = entry.id;
        wanted.name = expected[i].name;
        wanted.backends = {expected[i].backend};
        wanted.ec = expected[i].ec;
        wanted.mode = expected[i].mode;
        EXPECT_EQ(entry, wanted) << expected[i].name;
    }

    // The token must be copied into the new disk's config and not moved out of the session, or the
    // account would be left unlinked.
    ASSERT_TRUE(state->session.session.dropbox_credentials);
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), "rt-dropbox")
        << "the linked account stays linked";
    // Creation stores the disk closed: no handle may be registered and no operation may still be
    // running.
    EXPECT_TRUE(state->mounts.with([](const auto& mounts) { return mounts.empty(); }));
    EXPECT_TRUE(state->operations->with([](const auto& ops) { return ops.by_key.empty(); }));
}

TEST_F(CreateCloudDiskTest, ANameHeldInTheTrashIsNamedAndOneBeingPurgedIsFree) {
    // Both commands must give the same answers, because a name is taken whatever kind of storage
    // the disk has.
    for (const std::string_view command : {"create_byo_disk", "create_velmora_disk"}) {
        EXPECT_EQ(create(command, {{"name", "B"}}), testing::failed(trash_text("B"))) << command;
        EXPECT_EQ(create(command, {{"name", "S"}}), testing::failed(trash_text("S"))) << command;
        // A and C are held by disks that can still be used, so the answer is the short one that
        // does not mention the trash.
        EXPECT_EQ(create(command, {{"name", "A"}}), testing::failed(kExists)) << command;
        EXPECT_EQ(create(command, {{"name", "C"}}), testing::failed(kExists)) << command;
    }
    EXPECT_EQ(catalog(), testing::sample_catalog());

    // The name R belongs to an entry being reclaimed, which no longer holds it. The old entry
    // stays at index 2 and the new one is added at the end, so for a while the catalog has two
    // entries called R.
    EXPECT_EQ(create("create_velmora_disk", {{"name", "R"}}), "null");
    const auto entries = catalog();
    ASSERT_EQ(entries.size(), testing::sample_catalog().size() + 1);
    const state::DiskEntry& reused = entries.back();
    EXPECT_EQ(reused.name, "R");
    // A shared id would tie the new disk to the one whose data is being removed.
    EXPECT_NE(reused.id, entries[2].id);
    EXPECT_FALSE(reused.deleted_at || reused.reclaiming);
    // R is now held by the new disk as well, and that one does block the name, even with the
    // reclaimed entry listed before it.
    EXPECT_EQ(create("create_byo_disk", {{"name", "R"}}), testing::failed(kExists));
}

TEST_F(CreateCloudDiskTest, AnUnreachableStoreAnswersSoAndAddsNoDisk) {
    // A space over a memory store, where a single kind of operation can be made to fail at will.
    const auto store = std::make_shared<storage::MemoryStore>();
    const auto space =
        engine::new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                          store, std::make_shared<storage::MemoryBackend>("local"));
    engine::set_space_backend_factory(*space, testing::memory_storages(state::BackendOpener{}));
    // Seeded before any fault is set, as seeding needs both reads and writes.
    seed_catalog(*space);
    // Marked online although it has no client, so the commands pass the offline check and the
    // refusal has to come from the store itself.
    state->session.session.cloud = app::CloudSession{.email = "utente@example.com",
                                                     .link_text = "",
                                                     .space = space,
                                                     .client = nullptr,
                                                     .online = true};

    // A failing Get stops the creation when it reads the catalog, a failing Put when it writes the
    // catalog back. Either way the user must get the same answer and no disk.
    for (const auto operation :
         {storage::BlobStoreOperation::Get, storage::BlobStoreOperation::Put}) {
        store->fail(operation, storage::StorageError::offline());
        for (const std::string_view command : {"create_byo_disk", "create_velmora_disk"}) {
            EXPECT_EQ(create(command), testing::failed(kUnreachable))
                << command << " " << static_cast<int>(operation);
        }
        // Healed before the next round, so just one kind of operation fails at a time and the
        // final catalog read can succeed.
        store->heal(operation);
    }
    EXPECT_EQ(catalog(*space), testing::sample_catalog());
}

TEST_F(CreateCloudDiskTest, BadArgumentsAreRefusedBeforeAnyWork) {
    // A u8 holds 0 to 255, so -1 and 256 in the rows below are the nearest values outside it on
    // either side.
    const std::string u8_range = "invalid value: integer, expected u8";
    // `key` is the argument the answer must blame and `reason` the end of its text; the command's
    // name completes the expected message.
    struct Case {
        std::string_view command;
        Json changes;
        std::string_view key;
        std::string reason;
    };
    const Case cases[] = {
        {"create_byo_disk", {{"data", 256}}, "data", u8_range},
        {"create_byo_disk", {{"data", -1}}, "data", u8_range},
        {"create_byo_disk", {{"parity", 256}}, "parity", u8_range},
        {"create_byo_disk", {{"parity", -1}}, "parity", u8_range},
        {"create_byo_disk", {{"data", "1"}}, "data", "invalid type: string, expected u8"},
        {"create_byo_disk",
         {{"ephemeral", nullptr}},
         "ephemeral",
         "invalid type: null, expected a boolean"},
        {"create_byo_disk",
         {{"backends", kS3Choice}},
         "backends",
         "invalid type: map, expected a sequence"},
        {"create_byo_disk",
         {{"backends", Json::array({{{"kind", "ftp"}}})}},
         "backends",
         "unknown variant `ftp`, expected one of `s3`, `webdav`, `dropbox`, `gdrive`, "
         "`onedrive`"},
        {"create_velmora_disk", {{"name", 5}}, "name", "invalid type: integer, expected a string"},
        {"create_velmora_disk",
         {{"ephemeral", "no"}},
         "ephemeral",
         "invalid type: string, expected a boolean"},
    };
    // Taken before the loop, to show afterwards that arguments which cannot be read never lead to
    // a write.
    const std::size_t writes = blob_writes();
    for (const Case& bad : cases) {
        EXPECT_EQ(create(bad.command, bad.changes),
                  testing::failed(invalid_args_text(bad.key, bad.command, bad.reason)))
            << bad.command << " " << bad.changes.dump();
    }
    // Called on the page directly, because `create` fills in every usual argument and could not
    // leave `ephemeral` out.
    EXPECT_EQ(page.call("create_velmora_disk", {{"name", "Foto"}}),
              testing::failed(invalid_args_text("ephemeral", "create_velmora_disk",
                                                "missing field `ephemeral`")));
    EXPECT_EQ(catalog(), testing::sample_catalog());
    EXPECT_EQ(blob_writes(), writes);
}

TEST_F(CreateCloudDiskTest, TheSessionStaysLockedUntilTheCreationEnds) {
    using namespace std::chrono_literals;
    // Holds back the catalog's answer for 400 ms, which gives the test time to look at the session
    // lock while the creation is still waiting.
    cloud.service.script({.method = "GET", .path = "/v1/blob", .key = "catalog", .delay = 400ms});
    // Counted before the start, so a higher count later can only come from the creation's own
    // read.
    const std::size_t reads = cloud.requests("GET", "/v1/blob");
    // Run on a thread of its own, without the page, so this thread is free to probe the lock. If
    // an ASSERT leaves the test early, the future's destructor waits for the thread, and the
    // members it uses stay alive until it ends.
    auto created = std::async(
        std::launch::async, [&] { return run_task(create_velmora_disk(*state, "Lenta", false)); });

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 2 ms, because the lock must be probed within the 400 ms of the delay; the 10
    // second limit keeps a creation that never reads from hanging the loop.
    while (cloud.requests("GET", "/v1/blob") == reads &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_GT(cloud.requests("GET", "/v1/blob"), reads) << "the creation never read the catalog";
    // No value means that someone else holds the lock, here the creation waiting for the catalog.
    EXPECT_FALSE(state->session.mutex.try_lock().has_value())
        << "the catalog is read under the session lock";

    ASSERT_EQ(created.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(created.get(), (std::expected<void, std::string>{}));
    // The same probe must now succeed, which shows the lock was released with the end of the
    // creation.
    EXPECT_TRUE(state->session.mutex.try_lock().has_value());
    // Removes the scripted delay before the catalog is read again for the last check.
    cloud.service.clear_faults();
    EXPECT_EQ(catalog().back().name, "Lenta");
}

}  // namespace
}  // namespace velmora::commands::create_cloud_disk_test
