/*
 * Drives the `reconnect_byo_disk` command, which puts a freshly consented OAuth token into the
 * storages of a cloud disk that already exists. The consent waits in the session's
 * `dropbox_credentials`; a successful relink moves it into the matching backends of the catalog
 * entry and clears the disk's re-authorisation mark. A refused or failed relink leaves the
 * catalog, the mark and the waiting token as they were. The fixture writes a known catalog into an
 * in-memory space, and the tests compare the whole catalog before and after a call, so a change to
 * a neighbouring entry shows up too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <velmora/app/open_space.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "../memory_storages.hpp"

namespace velmora::commands::reconnect_disk_test {
namespace {

namespace config = storage::config;
using storage::testing::run_task;
using testing::failed;

constexpr std::string_view kNewToken = "rt-nuovo-consenso";

const std::string kNotFound = app::i18n_error("err.disco.non_trovato", {}, "Disco non trovato.");
const std::string kNotOauth =
    app::i18n_error("err.disco.non_oauth", {},
                    "Questo disco non usa un provider OAuth (Dropbox/Google Drive/OneDrive).");

// The expected refusal when no consent is waiting. `provider` is the name shown to the user, such
// as "Google Drive" for a `config::Gdrive` storage, and it goes both into the message parameter
// and into the fallback text.
std::string link_first(std::string_view provider) {
    const app::ErrorParameter parameters[] = {{"provider", provider}};
    return app::i18n_error(
        "err.oauth.collega_prima", parameters,
        "Collega prima l'account " + std::string(provider) + ", poi riconnetti.");
}

// Entries differ just in id, name and backends. The id is what tells the two "Doppio" entries
// apart, since their names are equal.
state::DiskEntry relink_entry_of(std::uint8_t id, std::string name,
                                 std::vector<storage::BackendConfig> backends) {
    state::DiskEntry entry;
    entry.id = DiskId{{id}};
    entry.name = std::move(name);
    entry.backends = std::move(backends);
    entry.ec = {1, 0};
    return entry;
}

// The catalog of the relink tests, in this order: "Scatola" on a Dropbox and a OneDrive
// account; "Secchio" on S3; "Cartella" on WebDAV; "Servizio" on the account service's store;
// "Nuvole" on Google Drive; "Doppio" in the disk trash ahead of a live "Doppio", both on
// Dropbox.
std::vector<state::DiskEntry> relink_catalog() {
    std::vector<state::DiskEntry> entries = {
        relink_entry_of(
            1, "Scatola",
            {config::Dropbox{"rt-db-vecchio", "acc-db"}, config::OneDrive{"rt-od", "acc-od"}}),
        relink_entry_of(2, "Secchio",
                        {config::S3{"https://s3.example", "eu", "secchio", "chiave", "segreto"}}),
        relink_entry_of(3, "Cartella", {config::WebDav{"https://dav.example", "anna", "parola"}}),
        relink_entry_of(4, "Servizio", {config::Server{}}),
        relink_entry_of(5, "Nuvole", {config::Gdrive{"rt-g"}}),
        relink_entry_of(6, "Doppio", {config::Dropbox{"rt-cestino"}}),
        relink_entry_of(7, "Doppio", {config::Dropbox{"rt-vivo"}}),
    };
    // Index 5 is the first "Doppio" (id 6); the one at index 6 (id 7) keeps no deletion time and
    // so is live. The tests address entries by position, `expected[0]` and `expected[6]`, so a new
    // entry belongs at the end of the list.
    entries[5].deleted_at = 1'700'000'000;
    return entries;
}

// A file that cannot be opened gives an empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// An online cloud session whose space lives in memory, its providers' storages too, with the
// relink catalog, the disks marked as needing re-authorisation and the diagnostic log in a
// temporary file.
class ReconnectDiskTest : public ::testing::Test {
  protected:
    // The session's cloud half gets the same `space` the fixture keeps, so what the command writes
    // to the catalog can be read back through `space->records()`. The local half stays empty,
    // which one test relies on for its refusal.
    ReconnectDiskTest() {
        engine::set_space_backend_factory(*space, testing::memory_storages(state::BackendOpener{}));
        env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
        state->session.session.cloud = app::CloudSession{.email = "utente@example.com",
                                                         .link_text = "collegato",
                                                         .space = space,
                                                         .client = nullptr,
                                                         .online = true};
        const auto written = run_task(state::update_disk_catalog(
            space->records(),
            [](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = relink_catalog();
                return {};
            }));
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(written) << written.error().message();
        // Marks are keyed by space and disk name, not by id, so the two "Doppio" entries share a
        // single mark.
        state->needs_reauth->with([](auto& marks) {
            marks.insert(app::disk_key("cloud", "Scatola"));
            marks.insert(app::disk_key("cloud", "Doppio"));
        });
    }

    // Loads the catalog from the records at each call, so a comparison sees what was stored and
    // not what the command holds in memory. A failed load is recorded and gives an empty list.
    std::vector<state::DiskEntry> catalog() {
        auto entries = run_task(state::load_disk_catalog(space->records()));
        EXPECT_TRUE(entries) << entries.error().message();
        return entries ? std::move(*entries) : std::vector<state::DiskEntry>{};
    }

    // Calls the command through the page, as JSON, and keeps the answer's text in `answers` for
    // the test that looks for the token in it. Calls made directly on `page` are not collected.
    testing::Answer relink(const std::string& name, const std::string& space_text = "cloud") {
        testing::Answer answer =
            page.call("reconnect_byo_disk", {{"name", name}, {"space", space_text}});
        answers.push_back(answer.text);
        return answer;
    }

    // Puts the token where a finished Dropbox consent leaves it. A relink that succeeds empties
    // this slot, so a second one needs another call.
    void give_dropbox_consent() { state->session.session.dropbox_credentials.emplace(kNewToken); }

    [[nodiscard]] bool marked(const std::string& name) const {
        return state->needs_reauth->with(
            [&](const auto& marks) { return marks.contains(app::disk_key("cloud", name)); });
    }

    // Members are built in declaration order: `space` takes `store`, and `page` takes `state`, so
    // those pairs must keep their order.
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    // Held apart from `space` so that a test can make the space's own writes fail, while the
    // providers' storages come from the backend factory and go on working.
    std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<engine::Space> space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        store, std::make_shared<storage::MemoryBackend>("local"));
    std::shared_ptr<app::AppState> state = app::new_app_state("config.json", app::Session{});
    testing::CommandPage page{state};
    std::vector<std::string> answers;
};

// The token is given first, so each refusal comes from the disk or the space named and not from a
// missing consent. At the end the token must still be waiting, unspent.
TEST_F(ReconnectDiskTest, ADiskWithoutAProviderAccountOrAnUnknownNameIsRefused) {
    give_dropbox_consent();
    const auto before = catalog();
    const std::pair<std::string, std::string> cases[] = {
        {"Secchio", kNotOauth}, {"Cartella", kNotOauth}, {"Servizio", kNotOauth},
        {"Nessuno", kNotFound}, {"scatola", kNotFound},  // names are compared byte for byte
    };
    for (const auto& [name, answer] : cases) EXPECT_EQ(relink(name), failed(answer)) << name;
    EXPECT_EQ(relink("Scatola", "local"), failed("Non autenticato."));
    EXPECT_EQ(catalog(), before);
    ASSERT_TRUE(state->session.session.dropbox_credentials);
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), kNewToken);
}

// "Scatola" has two storages: its Dropbox one takes the new token and keeps the account "acc-db",
// its OneDrive one keeps "rt-od". The relink uses the consent up, so the same call made again is
// told to link Dropbox first.
TEST_F(ReconnectDiskTest, TheTokenReachesOnlyTheProvidersStoragesAndServesOneRelink) {
    give_dropbox_consent();
    const auto before = catalog();
    EXPECT_EQ(relink("Scatola"), "null");
    auto expected = before;
    expected[0].backends[0] = config::Dropbox{std::string(kNewToken), "acc-db"};
    EXPECT_EQ(catalog(), expected);
    EXPECT_FALSE(marked("Scatola"));
    EXPECT_TRUE(marked("Doppio"));
    EXPECT_FALSE(state->session.session.dropbox_credentials);

    EXPECT_EQ(relink("Scatola"), failed(link_first("Dropbox")));
    EXPECT_EQ(relink("Nuvole"), failed(link_first("Google Drive")));
    EXPECT_EQ(catalog(), expected);
}

// A lookup by name alone would stop at the trashed "Doppio" at index 5. The token must land at
// index 6, and "rt-cestino" must stay in the trashed entry.
TEST_F(ReconnectDiskTest, OfNamesakesTheLiveDiskIsRelinked) {
    give_dropbox_consent();
    const auto before = catalog();
    EXPECT_EQ(relink("Doppio"), "null");
    auto expected = before;
    expected[6].backends[0] = config::Dropbox{std::string(kNewToken)};
    EXPECT_EQ(catalog(), expected);
    EXPECT_FALSE(marked("Doppio"));
}

// The failure is in the space's own store, after the provider's storage has accepted the token, so
// the answer is the plain storage error without the trial's wording. Once the store is healed, the
// second relink succeeds with the same token and no new consent.
TEST_F(ReconnectDiskTest, AFailedCatalogWriteAnswersItsTextAndKeepsTheToken) {
    give_dropbox_consent();
    const auto before = catalog();
    const storage::StorageError refused = storage::StorageError::backend("scrittura rifiutata");
    store->fail(storage::BlobStoreOperation::Put, refused);
    EXPECT_EQ(relink("Scatola"), failed(state::CoreError::from_storage(refused).message()));
    store->heal(storage::BlobStoreOperation::Put);
    EXPECT_EQ(catalog(), before);
    EXPECT_TRUE(marked("Scatola"));
    ASSERT_TRUE(state->session.session.dropbox_credentials);
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), kNewToken);

    EXPECT_EQ(relink("Scatola"), "null");
    EXPECT_FALSE(state->session.session.dropbox_credentials);
}

TEST_F(ReconnectDiskTest, AStorageFailingItsTrialWithTheNewTokenKeepsTheOldOne) {
    const storage::StorageError revoked = storage::StorageError::auth_revoked();
    // Replaces the fixture's factory. Just the Dropbox storage refuses writes, so the failure can
    // be tied to the token under trial. `revoked` is captured by value because the space keeps the
    // factory longer than the test body runs.
    engine::set_space_backend_factory(
        *space,
        [revoked](const storage::BackendConfig& config,
                  unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            auto faulty = std::make_shared<storage::FaultyBackend>(
                std::make_shared<storage::MemoryBackend>("dropbox:acc-db"));
            if (std::holds_alternative<config::Dropbox>(config)) {
                faulty->add_fault(storage::BackendOperation::Put, storage::Fault::fail(revoked));
            }
            return faulty;
        });
    give_dropbox_consent();
    const auto before = catalog();
    const std::string reason = revoked.message();
    const app::ErrorParameter parameters[] = {{"errore", reason}};
    EXPECT_EQ(
        relink("Scatola"),
        failed(app::i18n_error("err.storage.prova", parameters,
                               "Lo storage non ha superato la prova di scrittura: " + reason)));
    EXPECT_EQ(catalog(), before);
    EXPECT_TRUE(marked("Scatola"));
    ASSERT_TRUE(state->session.session.dropbox_credentials);
    EXPECT_EQ(state->session.session.dropbox_credentials->view(), kNewToken);
}

// Covers three outcomes: a relink that succeeds, one whose catalog write fails and one refused for
// its provider. The consent is given twice because the first relink spends it; without the second,
// the failing call would have no token to leak.
TEST_F(ReconnectDiskTest, TheTokenIsInNoAnswerAndNoLogLine) {
    give_dropbox_consent();
    EXPECT_EQ(relink("Scatola"), "null");
    give_dropbox_consent();
    store->fail(storage::BlobStoreOperation::Put, storage::StorageError::backend("rifiutato"));
    (void)relink("Doppio");
    (void)relink("Secchio");
    for (const std::string& answer : answers) EXPECT_FALSE(answer.contains(kNewToken)) << answer;
    EXPECT_FALSE(file_text(folder.path() / "diag.log").contains(kNewToken));
}

// Goes to `page` directly, since `relink` sends both arguments as strings. Arguments that do not
// parse are answered before the waiting token is touched.
TEST_F(ReconnectDiskTest, BothArgumentsAreRequiredStrings) {
    give_dropbox_consent();
    EXPECT_EQ(page.call("reconnect_byo_disk", {{"name", "Scatola"}}),
              failed(invalid_args_text("space", "reconnect_byo_disk", "missing field `space`")));
    EXPECT_EQ(page.call("reconnect_byo_disk", {{"name", 3}, {"space", "cloud"}}),
              failed(invalid_args_text("name", "reconnect_byo_disk",
                                       "invalid type: integer, expected a string")));
    EXPECT_TRUE(state->session.session.dropbox_credentials);
}

}  // namespace
}  // namespace velmora::commands::reconnect_disk_test
