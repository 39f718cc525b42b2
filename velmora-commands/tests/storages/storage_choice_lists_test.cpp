/*
 * Compares the lists offered for an import and for moving a disk, as exact JSON, over many states
 * of session and catalogs. Each case starts from empty catalogs and a fresh sign-in, changes what
 * it needs and calls one command. The order is part of the answer: local storage first, then the
 * backends found in the disks, then linked providers as pending entries. The last test covers a
 * missing cloud space and a catalog that cannot be read.
 */
#include <functional>
#include <velmora/app/sign_out.hpp>

#include "storage_space_fixture.hpp"

namespace velmora::commands::storage_choice_lists_test {
namespace {

using testing::failed;
using testing::StorageSpaceTest;

const storage::BackendConfig kDav = storage::config::WebDav{"https://dav.example/d", "u", "p"};
// The disks' token differs from the one link() puts in the session, so a provider used by a disk
// and one linked in the session can be told apart.
const storage::BackendConfig kDropbox = storage::config::Dropbox{"rt-disco"};
const storage::BackendConfig kGdrive = storage::config::Gdrive{"rt-disco"};

class StorageChoiceListsTest : public StorageSpaceTest {
  protected:
    // Takes a pointer to the session's member, so one helper serves every provider. It sets the
    // token alone, with no account.
    void link(std::optional<crypto::LockedText> app::Session::*provider) {
        (state->session.session.*provider).emplace("rt-sessione");
    }
};

TEST_F(StorageChoiceListsTest, TheChoicesOfImportAndMove) {
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::string command;
        nlohmann::json args;
        std::string answer;
    };
    const nlohmann::json none = nlohmann::json::object();
    // A disk on several backends gives one entry for each, and each carries the names of all of
    // them. Move targets leave out where the disk already is: a local disk in the data folder gets
    // an empty list, while a name not in the catalog is still offered local storage.
    const Case cases[] = {
        {"signed out", [this] { app::forget_signed_in_user(*state); }, "supporti_import", none,
         "[]"},
        {"local only", [this] { state->session.session.cloud.reset(); }, "supporti_import", none,
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])"},
        {"a local disk on WebDAV", [this] { set_catalog("local", {disk(1, "D", {kDav})}); },
         "supporti_import", none,
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"},)"
         R"({"id":"webdav:https://dav.example/d","tipo":"byo","provider":"WebDAV","space":"cloud"}])"},
        {"a local disk on WebDAV, no cloud space",
         [this] {
             // Without a cloud space neither the disk's WebDAV nor the linked Dropbox is offered.
             set_catalog("local", {disk(1, "D", {kDav})});
             link(&app::Session::dropbox_credentials);
             state->session.session.cloud.reset();
         },
         "supporti_import", none,
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])"},
        {"two cloud disks on one bucket",
         [this] {
             // The bucket is on both disks but listed once, with the first disk's label, S3.
             // WebDAV comes from the second, labelled S3 + WebDAV although that disk lists WebDAV
             // first.
             set_catalog("cloud",
                         {disk(1, "Uno", {bucket("a")}), disk(2, "Due", {kDav, bucket("a")})});
         },
         "supporti_import", none,
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"},)"
         R"({"id":"s3:https://s3.example/a","tipo":"byo","provider":"S3","space":"cloud"},)"
         R"({"id":"webdav:https://dav.example/d","tipo":"byo","provider":"S3 + WebDAV","space":"cloud"}])"},
        {"a disk on Dropbox and Google Drive, Dropbox linked",
         [this] {
             // Dropbox appears twice: as the disk's backend and, being linked, as a pending entry.
             // Google Drive is not linked and appears only through the disk.
             set_catalog("local", {disk(1, "D", {kDropbox, kGdrive})});
             link(&app::Session::dropbox_credentials);
         },
         "supporti_import", none,
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"},)"
         R"({"id":"dropbox:byo","tipo":"byo","provider":"Dropbox + Google Drive","space":"cloud"},)"
         R"({"id":"gdrive:byo","tipo":"byo","provider":"Dropbox + Google Drive","space":"cloud"},)"
         R"({"id":"pending:dropbox","tipo":"byo","provider":"Dropbox","space":"cloud"}])"},
        {"a local disk on the data folder",
         [this] { set_catalog("local", {disk(1, "D", {})}); },
         "supporti_destinazione",
         {{"space", "local"}, {"name", "D"}},
         "[]"},
        {"a local disk on a provider",
         [this] {
             set_catalog("local", {disk(1, "D", {bucket("a")}), disk(2, "E", {kDav})});
         },
         "supporti_destinazione",
         {{"space", "local"}, {"name", "D"}},
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])"},
        {"a cloud disk only on Dropbox",
         [this] {
             // D is on Dropbox, so Dropbox is left out although it is linked. The bucket comes
             // from the other disk, Google Drive from the session.
             set_catalog("cloud", {disk(1, "D", {kDropbox}), disk(2, "E", {bucket("a")})});
             link(&app::Session::dropbox_credentials);
             link(&app::Session::gdrive_credentials);
         },
         "supporti_destinazione",
         {{"space", "cloud"}, {"name", "D"}},
         R"([{"id":"s3:https://s3.example/a","tipo":"byo","provider":"S3","space":"cloud"},)"
         R"({"id":"pending:gdrive","tipo":"byo","provider":"Google Drive","space":"cloud"}])"},
        {"an unknown name",
         [this] { set_catalog("local", {disk(1, "D", {})}); },
         "supporti_destinazione",
         {{"space", "local"}, {"name", "Nessuno"}},
         R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])"},
    };
    for (const Case& c : cases) {
        // Catalogs and linked tokens outlast a case, so both are cleared before the spaces are put
        // back. The setup runs last, because some cases take a space away again.
        set_catalog("local", {});
        set_catalog("cloud", {});
        app::forget_signed_in_user(*state);
        state->session.session.local_space = local;
        cloud.sign_in(*state);
        c.setup();
        EXPECT_EQ(page.call(c.command, c.args), c.answer) << c.what;
    }
}

TEST_F(StorageChoiceListsTest, AMoveIsRefusedWithoutItsSpaceOrItsCatalog) {
    state->session.session.cloud.reset();
    EXPECT_EQ(page.call("supporti_destinazione", {{"space", "cloud"}, {"name", "D"}}),
              failed("Non connesso a un account Velmora."));
    // Bytes the catalog loader cannot read, as the check below confirms before the command is
    // tried.
    const std::vector<std::uint8_t> damaged(40, 0xAB);
    ASSERT_TRUE(storage::testing::run_task(store_of(kLocalName).put("catalog", damaged)));
    const auto loaded =
        storage::testing::run_task(state::load_active_disk_entries(local->records()));
    ASSERT_FALSE(loaded);
    // The expected text is the loader's own, so the command has to pass its error on unchanged.
    EXPECT_EQ(page.call("supporti_destinazione", {{"space", "local"}, {"name", "D"}}),
              failed(loaded.error().message()));
    // The import list passes over the same damaged catalog and still offers local storage.
    EXPECT_EQ(page.call("supporti_import"),
              R"([{"id":"local","tipo":"local","provider":null,"space":"local"}])");
}

}  // namespace
}  // namespace velmora::commands::storage_choice_lists_test
