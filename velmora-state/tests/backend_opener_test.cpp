/*
 * Checks what BackendOpener returns when called with a stored configuration and an account
 * position: a usable back end, or a StorageError. The opener works from what its fields hold at
 * the time of the call, so the tests set the local back end, and the account client where one is
 * wanted, beforehand. Most cases compare the id of the opened back end, which is built from the
 * configuration's own fields and, for some providers, the account position.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/server_store.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::state::backend_opener_test {
namespace {

namespace config = storage::config;
using storage::BackendConfig;
using storage::StorageErrorKind;
using storage::testing::run_task;

// The account client is left unset, so a test that needs one must assign it before calling the
// opener.
BackendOpener opener_with_local() {
    BackendOpener opener;
    opener.local_backend = std::make_shared<storage::MemoryBackend>("local");
    return opener;
}

// A failed opening is recorded as a test failure with its message, and an empty id is returned so
// that the error is not dereferenced.
std::string opened_id(const BackendOpener& opener, const BackendConfig& stored,
                      unsigned account = 1) {
    const auto backend = opener(stored, account);
    EXPECT_TRUE(backend) << (backend ? "" : backend.error().message());
    return backend ? (*backend)->id() : std::string();
}

TEST(BackendOpener, LocalHandsOutTheSpacesOwnBackEnd) {
    const BackendOpener opener = opener_with_local();
    const auto backend = opener(config::Local{}, 1);
    ASSERT_TRUE(backend);
    // Comparing pointers shows that the very same object comes back, not another back end with an
    // equal id.
    EXPECT_EQ(backend->get(), opener.local_backend.get());
}

TEST(BackendOpener, ServerWithoutAClientIsOfflineUnderItsId) {
    const auto backend = opener_with_local()(config::Server{}, 1);
    ASSERT_TRUE(backend);
    EXPECT_EQ((*backend)->id(), "velmora");
    // Opening succeeds even without a client; the Offline error appears only once an operation is
    // run.
    const auto got = run_task((*backend)->get("catalog"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, StorageErrorKind::Offline);
}

TEST(BackendOpener, ServerWithTheAccountsClientIsItsStore) {
    BackendOpener opener = opener_with_local();
    opener.account_client =
        cp_client::cp_client_new("https://account.example.org", crypto::LockedText("token"));
    const auto backend = opener(config::Server{}, 1);
    ASSERT_TRUE(backend);
    EXPECT_EQ((*backend)->id(), "velmora");
    // The id is "velmora" with or without a client, so the dynamic type is what tells the real
    // store from the offline one.
    EXPECT_NE(dynamic_cast<const cp_client::ServerStore*>(backend->get()), nullptr);
}

TEST(BackendOpener, IdsKeepTheStoredFieldsAsTyped) {
    const BackendOpener opener = opener_with_local();
    // The endpoint's own trailing slash stays and a separator is added before the bucket, which
    // gives the double slash in "//dischi". Normalising it would change the id.
    EXPECT_EQ(
        opened_id(opener, config::S3{"https://s3.example.org/", "eu-1", "dischi", "AK", "SK"}),
        "s3:https://s3.example.org//dischi");
    EXPECT_EQ(opened_id(opener, config::WebDav{"https://dav.example.org/velmora", "anna", "pw"}),
              "webdav:https://dav.example.org/velmora");
    EXPECT_EQ(opened_id(opener, config::Dropbox{"r1"}), "dropbox:byo");
    EXPECT_EQ(opened_id(opener, config::Gdrive{"r1"}), "gdrive:byo");
    EXPECT_EQ(opened_id(opener, config::OneDrive{"r1"}), "onedrive:byo");
}

TEST(BackendOpener, FurtherAccountsOfAProviderGetNumberedIds) {
    const BackendOpener opener = opener_with_local();
    // Position 2 adds "-2", whereas position 1 in the test above gives the bare "gdrive:byo".
    EXPECT_EQ(opened_id(opener, config::Gdrive{"r2"}, 2), "gdrive:byo-2");
    EXPECT_EQ(opened_id(opener, config::Dropbox{"r3"}, 3), "dropbox:byo-3");
    EXPECT_EQ(opened_id(opener, config::OneDrive{"r2"}, 2), "onedrive:byo-2");
    // Only the OAuth providers number their accounts.
    EXPECT_EQ(opened_id(opener, config::WebDav{"https://dav.example.org/", "u", "p"}, 2),
              "webdav:https://dav.example.org/");
}

TEST(BackendOpener, ALinkedAccountIsNamedByItsTextWhateverItsPosition) {
    const BackendOpener opener = opener_with_local();
    // With an account text present, neither the "byo" form nor a "-3" suffix appears, so moving
    // the entry to another position leaves its id unchanged.
    for (const unsigned position : {0u, 1u, 3u}) {
        EXPECT_EQ(
            opened_id(opener, config::Gdrive{.refresh_token = "r", .account = "1029"}, position),
            "gdrive:1029");
        EXPECT_EQ(opened_id(opener, config::Dropbox{.refresh_token = "r", .account = "dbid:A1"},
                            position),
                  "dropbox:dbid:A1");
        EXPECT_EQ(
            opened_id(opener, config::OneDrive{.refresh_token = "r", .account = "4f2a"}, position),
            "onedrive:4f2a");
    }
}

TEST(BackendOpener, AConstructorFailureIsItsStorageError) {
    // An ftp endpoint makes the opening itself fail, unlike the missing client, which shows up
    // only in later operations.
    const auto backend = opener_with_local()(config::S3{"ftp://host", "r", "b", "a", "s"}, 1);
    ASSERT_FALSE(backend);
    EXPECT_FALSE(backend.error().message().empty());
}

}  // namespace
}  // namespace velmora::state::backend_opener_test
