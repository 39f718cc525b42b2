#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <velmora/commands/storage_choice/storage_destinations.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::storage_destinations_test {
namespace {

using storage::BackendConfig;
using storage::testing::run_task;
namespace config = storage::config;

const BackendConfig kDiskS3 = config::S3{"https://s3.example", "eu", "b", "AK", "SEGRETO"};
const BackendConfig kAttachedS3 = config::S3{"https://s3.example", "eu", "b", "AK2", "SEGRETO2"};
const BackendConfig kDropbox = config::Dropbox{"rt-disco"};
const BackendConfig kGdrive = config::Gdrive{"rt-disco"};
// Refused by its opener: the password would travel over plain http.
const BackendConfig kPlainHttpDav = config::WebDav{"http://dav.example/d", "u", "SEGRETO"};
const BackendConfig kDavWithUserInfo =
    config::WebDav{"https://utente:SEGRETO@dav.example/d", "utente", "SEGRETO"};

state::DiskEntry disk(std::uint8_t number, std::vector<BackendConfig> backends,
                      std::pair<std::uint8_t, std::uint8_t> ec = {1, 0}) {
    state::DiskEntry entry;
    entry.id.bytes[0] = number;
    entry.name = "disco " + std::to_string(number);
    entry.backends = std::move(backends);
    entry.ec = ec;
    return entry;
}

state::DiskEntry trashed(state::DiskEntry entry) {
    entry.deleted_at = 1;
    return entry;
}

state::DiskEntry reclaiming(state::DiskEntry entry) {
    entry.reclaiming = 1;
    return entry;
}

StorageChoice choice(std::string id, std::optional<std::string> provider,
                     std::string space = "local") {
    return StorageChoice{std::move(id), "byo", std::move(provider), std::move(space)};
}

std::string dump(std::span<const StorageChoice> choices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StorageChoice& each : choices) list.push_back(each);
    return list.dump();
}

std::string user_error(std::string_view key, std::string_view parameters,
                       std::string_view italian) {
    return "\x01I18N\x01" + std::string(key) + std::string(parameters) + "\x01" +
           std::string(italian);
}

// A data space in a folder of its own, its back ends opened as the program opens them.
class LocalSpace {
  public:
    explicit LocalSpace(const std::filesystem::path& folder)
        : stores_(*storage::open_local_backend(folder)),
          space_(engine::new_space(
              std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), stores_.store,
              stores_.backend)) {
        state::BackendOpener opener;
        opener.local_backend = stores_.backend;
        engine::set_space_backend_factory(*space_, std::move(opener));
    }

    [[nodiscard]] std::shared_ptr<engine::Space> space() const { return space_; }
    [[nodiscard]] const std::shared_ptr<storage::BlobStore>& store() const { return stores_.store; }

    void set_catalog(std::vector<state::DiskEntry> entries) const {
        const auto written = run_task(state::update_disk_catalog(
            space_->records(),
            [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
                list = entries;
                return {};
            }));
        ASSERT_TRUE(written) << written.error().message();
    }

  private:
    storage::LocalSpaceStores stores_;
    std::shared_ptr<engine::Space> space_;
};

class StorageDestinationsTest : public ::testing::Test {
  protected:
    StorageDestinationsTest() {
        state->attached_storages->with(
            [](auto& storages) { storages.emplace("s3:https://s3.example/b", kAttachedS3); });
        state->session.session.dropbox_credentials.emplace("rt-sessione");
        state->session.session.onedrive_credentials.emplace("rt-sessione");
    }

    storage::testing::TempFolder folder;
    LocalSpace local{folder.path() / "spazio"};
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(StorageDestinationsTest, ChoicesListEachOpenedIdOnceWithItsFirstDisksLabel) {
    const std::vector<state::DiskEntry> disks = {
        disk(1, {}),
        disk(2, {kDropbox, kGdrive}),
        disk(3, {kPlainHttpDav}),
        disk(4, {kDiskS3, kDropbox}),
        disk(5, {kDavWithUserInfo}),
    };
    const std::vector<StorageChoice> none;
    const std::vector<StorageChoice> with_s3 = {choice("local", std::nullopt),
                                                choice("s3:https://s3.example/b", "S3")};
    struct Case {
        std::string space;
        std::span<const StorageChoice> listed;
        std::vector<StorageChoice> found;
    };
    const Case cases[] = {
        {"local",
         none,
         {choice("dropbox:byo", "Dropbox + Google Drive"),
          choice("gdrive:byo", "Dropbox + Google Drive"),
          choice("s3:https://s3.example/b", "Dropbox + S3"),
          choice("webdav:https://dav.example/d", "WebDAV")}},
        {"local",
         with_s3,
         {choice("dropbox:byo", "Dropbox + Google Drive"),
          choice("gdrive:byo", "Dropbox + Google Drive"),
          choice("webdav:https://dav.example/d", "WebDAV")}},
        {"cloud",
         with_s3,
         {choice("dropbox:byo", "Dropbox + Google Drive", "cloud"),
          choice("gdrive:byo", "Dropbox + Google Drive", "cloud"),
          choice("webdav:https://dav.example/d", "WebDAV", "cloud")}},
    };
    for (const Case& c : cases) {
        const auto found = storage_choices(*local.space(), disks, c.space, c.listed);
        EXPECT_EQ(dump(found), dump(c.found)) << c.space << " " << dump(c.listed);
        EXPECT_EQ(dump(found).find("SEGRETO"), std::string::npos);
    }
}

TEST_F(StorageDestinationsTest, AccountsAreOfferedUnlessTheirProviderIsListedAlone) {
    const std::vector<StorageChoice> none;
    const std::vector<StorageChoice> dropbox_listed = {choice("dropbox:byo", "Dropbox")};
    const std::vector<StorageChoice> joined_listed = {choice("dropbox:byo", "Dropbox + OneDrive"),
                                                      choice("gdrive:byo", std::nullopt)};
    const StorageChoice pending_dropbox = choice("pending:dropbox", "Dropbox", "cloud");
    const StorageChoice pending_onedrive = choice("pending:onedrive", "OneDrive", "cloud");
    struct Case {
        std::span<const StorageChoice> listed;
        std::vector<StorageChoice> found;
    };
    const Case cases[] = {
        {none, {pending_dropbox, pending_onedrive}},
        {dropbox_listed, {pending_onedrive}},
        {joined_listed, {pending_dropbox, pending_onedrive}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump(run_task(account_cloud_storages(*state, c.listed))), dump(c.found))
            << dump(c.listed);
    }
}

TEST_F(StorageDestinationsTest, AChosenIdResolvesByTheFirstRuleThatApplies) {
    local.set_catalog({
        disk(1, {}),
        disk(2, {kDiskS3}, {3, 1}),
        trashed(disk(3, {config::OneDrive{"rt-disco"}})),
        reclaiming(disk(4, {config::WebDav{"https://dav2.example/d", "u", "p"}})),
        disk(5, {kDropbox, kGdrive}, {2, 1}),
        disk(6, {kDavWithUserInfo, kGdrive}, {1, 1}),
    });
    const std::string unknown = "supporto di destinazione sconosciuto";
    const std::string unknown_kind =
        user_error("err.supporto.sconosciuto", "", "Storage di destinazione sconosciuto.");
    using Result = std::expected<DestinationBackends, std::string>;
    const std::pair<std::string, Result> cases[] = {
        {"s3:https://s3.example/b", DestinationBackends{{kAttachedS3}, 1, 0}},
        {"gdrive:byo", DestinationBackends{{kDropbox, kGdrive}, 2, 1}},
        {"webdav:https://dav.example/d", DestinationBackends{{kDavWithUserInfo, kGdrive}, 1, 1}},
        {"pending:dropbox", DestinationBackends{{config::Dropbox{"rt-sessione"}}, 1, 0}},
        {"pending:gdrive",
         std::unexpected(user_error("err.oauth.collega_prima_disco", "\x01provider=Google Drive",
                                    "Collega prima l'account Google Drive, poi crea il disco."))},
        {"pending:icloud", std::unexpected(unknown_kind)},
        {"pending:Dropbox", std::unexpected(unknown_kind)},
        {"pending:", std::unexpected(unknown_kind)},
        {"local", DestinationBackends{{}, 4, 2}},
        {"onedrive:byo", std::unexpected(unknown)},
        {"webdav:https://dav2.example/d", std::unexpected(unknown)},
        {"velmora", std::unexpected(unknown)},
    };
    const auto catalog_before = run_task(local.store()->get(state::kCatalogObject));
    for (const auto& [id, result] : cases) {
        EXPECT_EQ(run_task(destination_storage(id, *state, local.space())), result) << id;
    }
    EXPECT_EQ(run_task(local.store()->get(state::kCatalogObject)), catalog_before);
    EXPECT_EQ(state->attached_storages->with([](auto& storages) { return storages.size(); }), 1U);
}

TEST_F(StorageDestinationsTest, TheDefaultStoreCarriesTheRedundancyTheSpaceWasOpenedWith) {
    LocalSpace other{folder.path() / "altro"};
    engine::set_space_default_redundancy(*other.space(), 2, 1);
    EXPECT_EQ(run_task(destination_storage("local", *state, other.space())),
              (DestinationBackends{{}, 2, 1}));
}

TEST_F(StorageDestinationsTest, ADiskWhoseStoragesDoNotOpenFailsOnlyTheLookupItCouldHaveMatched) {
    local.set_catalog({disk(1, {kPlainHttpDav}), disk(2, {kDiskS3, kDropbox}, {2, 0})});
    const auto unopened = engine::space_backend_ids(*local.space(), disk(1, {kPlainHttpDav}));
    ASSERT_FALSE(unopened);
    EXPECT_EQ(run_task(destination_storage("dropbox:byo", *state, local.space())),
              (DestinationBackends{{kDiskS3, kDropbox}, 2, 0}));
    const auto missing = run_task(destination_storage("webdav:altrove", *state, local.space()));
    EXPECT_EQ(missing, std::unexpected(unopened.error().message()));
    EXPECT_EQ(missing.error().find("SEGRETO"), std::string::npos);
}

TEST_F(StorageDestinationsTest, ACatalogThatDoesNotReadEndsTheLookupWithItsText) {
    const std::vector<std::uint8_t> garbage(64, 0x5a);
    ASSERT_TRUE(run_task(local.store()->put(state::kCatalogObject, garbage)));
    const auto load = run_task(state::load_disk_catalog(local.space()->records()));
    ASSERT_FALSE(load);
    EXPECT_EQ(run_task(destination_storage("webdav:altrove", *state, local.space())),
              std::unexpected(load.error().message()));
    EXPECT_EQ(run_task(destination_storage("local", *state, local.space())),
              (DestinationBackends{{}, 4, 2}));
}

}  // namespace
}  // namespace velmora::commands::storage_destinations_test
