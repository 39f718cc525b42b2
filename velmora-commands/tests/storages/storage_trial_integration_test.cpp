// Storages of the user's own tried when a disk is created on them or they are attached, against
// the real servers: moto_server (signatures checked) with an ordinary bucket and one made with
// Object Lock, and Apache httpd with mod_dav, a writable folder and one its server may not
// write into. The cloud space is on the fake account service and opens S3 with Object Lock, as
// sign-in leaves it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/testing/error_contract.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/s3/testing/moto_server.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>

#include "../command_page.hpp"
#include "../disks/cloud_space.hpp"

namespace velmora::commands::storage_trial_integration_test {
namespace {

using Json = nlohmann::json;
using storage::testing::run_task;
using testing::Answer;

constexpr const char* kDavUser = "mario";
constexpr const char* kDavPassword = "segreta";

// The servers, started once for the program and stopped at its end.
struct Servers {
    std::unique_ptr<s3::testing::MotoServer> moto;
    s3::Credentials keys;
    std::unique_ptr<webdav::testing::ApacheDavServer> dav;
};

// Throws when a server does not start or a setup step fails. The throw passes through the static
// in servers(), which stays uninitialised, so the next test that asks repeats the whole start
// instead of working on half a setup.
Servers start_servers() {
    auto moto = s3::testing::MotoServer::start();
    if (!moto) throw std::runtime_error(moto.error());
    auto keys = (*moto)->create_s3_user();
    if (!keys) throw std::runtime_error(keys.error());
    for (const auto& [bucket, locked] : {std::pair{"ordinario", false}, {"bloccato", true}}) {
        if (auto made = (*moto)->create_bucket(bucket, locked); !made) {
            throw std::runtime_error(made.error());
        }
    }
    // The user and the buckets are made first, so the setup calls are over when the server begins
    // to insist on signatures; from here on a wrong secret can be told from a right one.
    if (auto checked = (*moto)->require_signatures(); !checked) {
        throw std::runtime_error(checked.error());
    }
    auto dav = webdav::testing::ApacheDavServer::start(kDavUser, kDavPassword);
    if (!dav) throw std::runtime_error(dav.error());
    // Mode 0555 leaves reading and entering the folder but takes writing away from its owner as
    // well, so a trial finds the folder and fails on the write. Root is not bound by mode bits, so
    // the case needs an Apache that serves requests as an ordinary user.
    const std::filesystem::path read_only = (*dav)->data_folder() / "sola-lettura";
    std::filesystem::create_directory(read_only);
    ::chmod(read_only.c_str(), 0555);
    return {std::move(*moto), std::move(*keys), std::move(*dav)};
}

Servers& servers() {
    // Shared by the tests of the program, so what one test leaves in a bucket or a folder is still
    // there for the next. The catalogs are not shared, as the fixture makes its own cloud space
    // for each test.
    static Servers started = start_servers();
    return started;
}

// The address of a server that answered a moment ago, on which nothing listens.
std::string closed_port_endpoint() {
    // The returned string is built before gone is destroyed, and its listener with it: the caller
    // gets a well-formed address whose port no longer answers.
    const storage::testing::FakeHttpServer gone(
        [](const storage::testing::FakeRequest&) { return storage::testing::FakeReply{}; });
    return gone.url("");
}

Json s3_choice(const std::string& endpoint, const std::string& bucket,
               const s3::Credentials& keys) {
    return {{"kind", "s3"},     {"endpoint", endpoint},      {"region", "us-east-1"},
            {"bucket", bucket}, {"access", keys.access_key}, {"secret", keys.secret_key}};
}

// The folder is appended to the server's address as it is, so it is either empty, for the root, or
// a name with a closing slash and no opening one, such as assente/.
Json dav_choice(const std::string& folder, const std::string& password) {
    return {{"kind", "webdav"},
            {"base_url", servers().dav->url() + folder},
            {"username", kDavUser},
            {"password", password}};
}

// The Italian text of each refusal the page is given.
std::string refusal(std::string_view key) {
    // The views point at literals, which outlive the map. A key that is not listed makes at()
    // throw, so a mistyped key stops the test instead of being compared with an empty text.
    static const std::map<std::string_view, std::string_view> texts = {
        {"err.storage.credenziali",
         "Lo storage ha rifiutato le credenziali: controlla access key e secret, oppure utente e "
         "password."},
        {"err.storage.credenziali_webdav",
         "Il server WebDAV ha rifiutato le credenziali: controlla username e app-password."},
        {"err.storage.bucket_assente",
         "Il bucket indicato non esiste: controlla il nome del bucket e l'endpoint."},
        {"err.storage.cartella_assente",
         "La cartella WebDAV indicata non esiste: controlla l'indirizzo."},
        {"err.storage.permesso",
         "L'account non ha il permesso di usare questo storage: controlla i permessi di "
         "scrittura, lettura e cancellazione."},
        {"err.storage.object_lock",
         "Il bucket non ha Object Lock attivo: i dischi del cloud Velmora vanno su un bucket "
         "creato con Object Lock."},
        {"err.storage.non_raggiungibile",
         "Lo storage non risponde: controlla l'indirizzo e la connessione."},
        {"err.storage.http",
         "L'indirizzo usa http, che non protegge le credenziali: usa un indirizzo https (http "
         "solo verso questo computer)."},
    };
    return app::i18n_error(key, {}, texts.at(key));
}

// create and attach send the same storage description through the page, while disk_names reads the
// catalog past the page, so a test can compare what a command answered with what it left behind.
class StorageTrialTest : public ::testing::Test {
  protected:
    StorageTrialTest() {
        // The space opens its disks' storages with this opener. Its Object Lock setting is why the
        // trial has to refuse an ordinary bucket here.
        state::BackendOpener opener;
        opener.object_lock = true;
        opener.retention_days = 30;
        opener.account_client = cloud.client;
        engine::set_space_backend_factory(*cloud.space, std::move(opener));
        cloud.sign_in(*state);
    }

    [[nodiscard]] std::vector<std::string> disk_names() const {
        const auto entries = run_task(state::load_disk_catalog(cloud.space->records()));
        EXPECT_TRUE(entries) << entries.error().message();
        std::vector<std::string> names;
        for (const state::DiskEntry& entry : entries.value_or(std::vector<state::DiskEntry>{})) {
            names.push_back(entry.name);
        }
        return names;
    }

    // One data part and no parity is a layout a single storage can hold, so the outcome depends on
    // that storage alone.
    Answer create(const std::string& name, const Json& storage) {
        return page.call("create_byo_disk",
                         {{"name", name},
                          {"backends", Json::array({storage})},
                          {"data", 1},
                          {"parity", 0},
                          {"ephemeral", true}},
                         std::chrono::seconds(30));
    }

    Answer attach(const Json& storage) {
        return page.call("collega_supporto", {{"backend", storage}}, std::chrono::seconds(30));
    }

    // Order matters: state keeps its config file in folder and page works on state, so they are
    // built in this sequence and destroyed in reverse, page first and folder last.
    storage::testing::TempFolder folder;
    testing::CloudSpace cloud;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::CommandPage page{state};
};

struct Case {
    const char* what;
    Json storage;
    std::optional<std::string_view> refused;  // the key, or nothing for a usable storage
};

TEST_F(StorageTrialTest, EachStorageIsTriedAndABadOneRefusedInItsOwnWords) {
    Servers& up = servers();
    const std::string moto = up.moto->endpoint();
    // The bad cases depart from a good one in a single point, be it the bucket, the secret, the
    // address, the password or the folder, so the refusal can be traced to that point.
    const Case cases[] = {
        {"S3, an Object Lock bucket", s3_choice(moto, "bloccato", up.keys), std::nullopt},
        {"S3, an ordinary bucket", s3_choice(moto, "ordinario", up.keys),
         "err.storage.object_lock"},
        {"S3, a wrong secret", s3_choice(moto, "bloccato", {up.keys.access_key, "sbagliato"}),
         "err.storage.credenziali"},
        {"S3, a missing bucket", s3_choice(moto, "assente", up.keys), "err.storage.bucket_assente"},
        {"S3, a closed port", s3_choice(closed_port_endpoint(), "bloccato", up.keys),
         "err.storage.non_raggiungibile"},
        {"S3 over plain http to another computer",
         s3_choice("http://s3.example.com", "bloccato", up.keys), "err.storage.http"},
        {"WebDAV, a writable folder", dav_choice("", kDavPassword), std::nullopt},
        {"WebDAV, a wrong password", dav_choice("", "sbagliata"),
         "err.storage.credenziali_webdav"},
        {"WebDAV, a folder its server may not write", dav_choice("sola-lettura/", kDavPassword),
         "err.storage.permesso"},
        {"WebDAV, a missing folder", dav_choice("assente/", kDavPassword),
         "err.storage.cartella_assente"},
    };
    std::vector<std::string> created;
    for (const Case& c : cases) {
        const Answer made = create(c.what, c.storage);
        const Answer attached = attach(c.storage);
        if (c.refused) {
            EXPECT_EQ(made, testing::failed(refusal(*c.refused))) << c.what;
            EXPECT_EQ(attached, testing::failed(refusal(*c.refused))) << c.what;
        } else {
            EXPECT_EQ(made, "null") << c.what;
            EXPECT_TRUE(attached.ok) << c.what << ": " << attached.text;
            created.emplace_back(c.what);
        }
        // created grows on usable cases only and is compared whole: it has one name after the
        // first case, still one after the five refused S3 ones, and two from the writable WebDAV
        // folder on. An earlier disk lost on the way would show too.
        EXPECT_EQ(disk_names(), created) << c.what << ": a refused storage leaves no disk";
    }
    EXPECT_EQ(state->attached_storages->with([](const auto& attached) { return attached.size(); }),
              2u);
}

TEST_F(StorageTrialTest, TheTrialLeavesNothingOnAStorageThatCanRemoveIt) {
    ASSERT_EQ(create("Pulito", dav_choice("", kDavPassword)), "null");
    ASSERT_EQ(attach(dav_choice("", kDavPassword)).ok, true);
    // The folder is read on disk and not through WebDAV. Directories are let through because
    // sola-lettura stands there from the setup; a file would be something that a trial or a disk
    // left.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(servers().dav->data_folder())) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

// moto checks signatures of listings with an encoded prefix wrongly, so the missing bucket is
// asked of a server of its own that checks none.
TEST_F(StorageTrialTest, CheckingADiskOnABadStorageSaysWhatTheStorageSaid) {
    Servers& up = servers();
    // require_signatures is not called on this server, so the made-up keys get as far as the
    // bucket lookup, where sparito is missing because no bucket was created.
    const auto unchecked = s3::testing::MotoServer::start();
    ASSERT_TRUE(unchecked) << unchecked.error();
    const struct {
        const char* name;
        storage::BackendConfig storage;
        std::string_view refused;
    } cases[] = {
        {"Secchio sparito",
         storage::config::S3{(*unchecked)->endpoint(), "us-east-1", "sparito", "AK", "segreto"},
         "err.storage.bucket_assente"},
        {"Server spento",
         storage::config::S3{closed_port_endpoint(), "us-east-1", "bloccato", "AK", "segreto"},
         "err.storage.non_raggiungibile"},
        {"Password cambiata", storage::config::WebDav{up.dav->url(), kDavUser, "cambiata"},
         "err.storage.credenziali_webdav"},
    };
    for (const auto& c : cases) {
        // Made as before storages were tried, so its storage was never good.
        const auto made = run_task(engine::create_disk_entry(*cloud.space, c.name, {c.storage}, 1,
                                                             0, state::DiskMode::Ephemeral));
        ASSERT_TRUE(made) << made.error().message();
        // The disk is in the catalog already, so the storage's refusal has to come out of the
        // check itself, in the same words the trial uses at creation.
        EXPECT_EQ(page.call("verifica_disco", {{"name", c.name}, {"space", "cloud"}},
                            std::chrono::seconds(30)),
                  testing::failed(refusal(c.refused)))
            << c.name;
    }
}

}  // namespace
}  // namespace velmora::commands::storage_trial_integration_test
