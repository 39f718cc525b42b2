/*
 * Runs the storage back end against a fake Dropbox whose replies can be scripted, and checks both
 * the results and the requests that reached it. One opener serves the shared contract suite and
 * the fixture, so both start from the token refresh-0. A test queues failures with fail_next
 * before the call that is to meet them, then reads the recorded requests back by endpoint path.
 * For repeated operations three queued failures use up the attempts, while one or two are
 * recovered from; the refresh count shows when a new access token was fetched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <velmora/dropbox/dropbox_backend.hpp>
#include <velmora/dropbox/testing/fake_dropbox.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::dropbox::dropbox_backend_test {
namespace {

using storage::QuotaInfo;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::bytes_of;
using storage::testing::FakeReply;
using storage::testing::run_task;
using testing::FakeDropbox;
using Keys = std::vector<std::string>;

std::shared_ptr<DropboxBackend> open_backend(const FakeDropbox& fake, std::string refresh_token,
                                             storage::RefreshTokenRotated on_rotated = {}) {
    DropboxBackendOptions options;
    // Both origins point at the one fake, so API calls and file transfers land in the same request
    // record.
    options.api_origin = fake.origin();
    options.content_origin = fake.origin();
    options.on_refresh_token_rotated = std::move(on_rotated);
    auto backend = dropbox_backend_new("dropbox:byo", std::string(FakeDropbox::kAppKey),
                                       crypto::LockedText(refresh_token), std::move(options));
    EXPECT_TRUE(backend);
    return *backend;
}

// Type parameter of the contract suite. It owns the fake that its back ends talk to, so it must
// outlive them; a second make opens another back end on the same fake.
struct FakeDropboxMaker {
    FakeDropbox fake;
    std::shared_ptr<storage::StorageBackend> make() { return open_backend(fake, "refresh-0"); }
};

}  // namespace
}  // namespace velmora::dropbox::dropbox_backend_test

namespace velmora::storage::testing {
// A typed suite has to be instantiated in the namespace that defines it, which is why the test
// namespace is closed above and reopened below.
INSTANTIATE_TYPED_TEST_SUITE_P(Dropbox, BackendContract,
                               velmora::dropbox::dropbox_backend_test::FakeDropboxMaker);
}  // namespace velmora::storage::testing

namespace velmora::dropbox::dropbox_backend_test {
namespace {

FakeReply status_reply(unsigned status, std::string body = "") {
    return {status, {}, std::move(body), {}, false};
}

// Comparing parsed values leaves member order and blanks out of the check; a body that is not JSON
// throws and so fails the test.
nlohmann::json body_json(const storage::testing::FakeRequest& request) {
    return nlohmann::json::parse(request.body);
}

class DropboxBackendTest : public ::testing::Test {
  protected:
    void put(std::string_view key, std::string_view content) {
        const std::vector<std::uint8_t> bytes = bytes_of(content);
        const storage::Result<void> stored = run_task(backend_->put(key, bytes));
        // ASSERT_TRUE returns from this helper alone, so after a failed store the calling test
        // still runs on with the failure recorded.
        ASSERT_TRUE(stored) << stored.error().message();
    }
    storage::Result<void> put_result(std::string_view key) {
        const std::vector<std::uint8_t> bytes = bytes_of("x");
        return run_task(backend_->put(key, bytes));
    }
    storage::Result<std::vector<std::string>> list(std::string_view prefix) {
        return run_task(backend_->list(prefix));
    }

    // Must stay declared before backend_, whose initialiser reads its origin; destruction in
    // reverse order then ends the back end first.
    FakeDropbox fake_;
    std::shared_ptr<DropboxBackend> backend_ = open_backend(fake_, "refresh-0");
};

TEST_F(DropboxBackendTest, UploadCarriesTheTokenAndTheArgumentsInTheHeader) {
    // The doubled slash shrinks to one in the path, so the later get without any leading slash
    // reaches the same object.
    put("//disks/d1/obj/a", "fragment");
    const auto uploads = fake_.requests_to("/2/files/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(
        uploads[0].headers.at("dropbox-api-arg"),
        R"({"mode":"overwrite","mute":true,"path":"/disks/d1/obj/a","strict_conflict":false})");
    EXPECT_EQ(uploads[0].headers.at("authorization"), "Bearer access-1");
    EXPECT_EQ(uploads[0].body, "fragment");
    EXPECT_EQ(fake_.file_paths(), Keys{"/disks/d1/obj/a"});
    EXPECT_EQ(run_task(backend_->get("disks/d1/obj/a")), bytes_of("fragment"));

    const auto downloads = fake_.requests_to("/2/files/download");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].headers.at("dropbox-api-arg"), R"({"path":"/disks/d1/obj/a"})");
    EXPECT_FALSE(downloads[0].headers.contains("content-type"));
    // The upload fetched access-1 and the download reused it, so two operations cost one refresh.
    EXPECT_EQ(fake_.refresh_count(), 1u);
}

TEST_F(DropboxBackendTest, EmptyKeysAndPrefixesAreRefusedWithoutARequest) {
    for (const std::string_view key : {"", "/", "///"}) {
        EXPECT_EQ(put_result(key).error().kind, StorageErrorKind::Backend) << key;
        EXPECT_EQ(run_task(backend_->get(key)).error().kind, StorageErrorKind::Backend) << key;
        EXPECT_EQ(run_task(backend_->remove(key)).error().kind, StorageErrorKind::Backend) << key;
        const storage::Result<void> removed = run_task(backend_->remove_prefix(key));
        ASSERT_FALSE(removed) << key;
        // The Italian text says an empty prefix was refused because it would remove the
        // application's whole folder.
        EXPECT_EQ(removed.error().message(),
                  "backend: prefisso vuoto rifiutato: rimuoverebbe l'intera cartella "
                  "dell'applicazione");
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(DropboxBackendTest, RemovePrefixDeletesTheFolderInOneRequest) {
    put("disks/d1/state", "s");
    put("disks/d1/obj/a", "a");
    // Shares the characters disks/d1 with the removed prefix but is another folder, so it must
    // survive.
    put("disks/d10/state", "t");
    ASSERT_TRUE(run_task(backend_->remove_prefix("/disks/d1/")));
    const auto deletes = fake_.requests_to("/2/files/delete_v2");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].body, R"({"path":"/disks/d1"})");
    EXPECT_EQ(deletes[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(fake_.file_paths(), Keys{"/disks/d10/state"});
    // Gone already: the aim is reached.
    EXPECT_TRUE(run_task(backend_->remove_prefix("disks/d1/")));
}

TEST_F(DropboxBackendTest, MissingObjectsAreNotFoundOnlyFor409NotFound) {
    EXPECT_EQ(run_task(backend_->get("disks/d1/none")), std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(backend_->remove("disks/d1/none")));

    // A bare 404 does not count as a missing object: it is reported as a backend failure, with the
    // key quoted as the caller wrote it.
    fake_.fail_next("/2/files/download", status_reply(404, "no such endpoint"), 3);
    EXPECT_EQ(run_task(backend_->get("/disks/d1/none")),
              std::unexpected(StorageError::backend(
                  "download /disks/d1/none: 404 Not Found no such endpoint")));

    // The status 409 alone is not enough either; this summary names another error, so the result
    // is not NotFound.
    fake_.fail_next("/2/files/download",
                    status_reply(409, R"({"error_summary":"path/malformed/"})"), 3);
    EXPECT_EQ(run_task(backend_->get("disks/d1/x")).error().kind, StorageErrorKind::Backend);
}

TEST_F(DropboxBackendTest, FailureTextsQuoteAtMost200CharactersOfTheReply) {
    fake_.fail_next("/2/files/delete_v2", status_reply(500, std::string(300, 'e')), 3);
    EXPECT_EQ(run_task(backend_->remove("disks/d1/a")),
              std::unexpected(StorageError::backend(
                  "delete disks/d1/a: 500 Internal Server Error " + std::string(200, 'e'))));
    // The error surfaces after the third attempt, not the first.
    EXPECT_EQ(fake_.requests_to("/2/files/delete_v2").size(), 3u);

    fake_.fail_next("/2/files/delete_v2", status_reply(503, "busy"), 3);
    // Unlike the key in a download error, the prefix is quoted without its outer slashes.
    EXPECT_EQ(run_task(backend_->remove_prefix("/disks/d1/")),
              std::unexpected(
                  StorageError::backend("delete (prefix) disks/d1: 503 Service Unavailable busy")));
}

TEST_F(DropboxBackendTest, ListGathersEveryPageAndKeepsOnlyFiles) {
    fake_.set_page_size(2);
    for (const char* key : {"catalog", "disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/state",
                            "disks/d10/state", "disks/d2/state"}) {
        put(key, key);
    }
    const auto all = list("///");
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(*all, (Keys{"catalog", "disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/state",
                          "disks/d10/state", "disks/d2/state"}));
    const auto first = fake_.requests_to("/2/files/list_folder");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].body, R"({"path":"","recursive":true})");
    const auto continued = fake_.requests_to("/2/files/list_folder/continue");
    // Six files at two entries a page need at least three pages: the first reply and two
    // continuations.
    ASSERT_GE(continued.size(), 2u);
    EXPECT_EQ(body_json(continued[0]), (nlohmann::json{{"cursor", "cursor-0"}}));

    // The trailing slash makes this a whole folder, so the walk starts at /disks/d1 and disks/d10
    // stays out.
    EXPECT_EQ(list("disks/d1/"), (Keys{"disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/state"}));
    EXPECT_EQ(fake_.requests_to("/2/files/list_folder").back().body,
              R"({"path":"/disks/d1","recursive":true})");
    // A folder that does not exist lists as empty instead of failing.
    EXPECT_EQ(list("disks/none/"), Keys{});
}

TEST_F(DropboxBackendTest, APageThatCannotBeReadIsAskedForAgainThenFailsTheListing) {
    fake_.set_page_size(1);
    put("disks/d1/a", "a");
    put("disks/d1/b", "b");
    // Status 200 with an unreadable body counts as a failed attempt; the repeat gets the real page
    // and the listing completes.
    fake_.fail_next("/2/files/list_folder/continue", status_reply(200, "<html>"));
    EXPECT_EQ(list("disks/"), (Keys{"disks/d1/a", "disks/d1/b"}));

    fake_.fail_next("/2/files/list_folder/continue", status_reply(200, "<html>"), 3);
    EXPECT_EQ(
        list("disks/"),
        std::unexpected(StorageError::backend("list_folder: pagina dell'elenco non leggibile")));
    // Valid JSON without the members of a page is treated like the HTML above, here already on the
    // first page.
    fake_.fail_next("/2/files/list_folder", status_reply(200, R"({"error": "later"})"), 3);
    EXPECT_EQ(
        list("disks/"),
        std::unexpected(StorageError::backend("list_folder: pagina dell'elenco non leggibile")));
}

TEST_F(DropboxBackendTest, APageCutShortIsAskedForAgain) {
    fake_.set_page_size(2);
    for (const char* key : {"disks/d1/a", "disks/d1/b", "disks/d1/c", "disks/d1/d"}) put(key, key);
    FakeReply cut = status_reply(200, std::string(400, ' ') + "{}");
    cut.cut_short = true;
    // Four keys at two entries a page call for a continuation, which is the request that meets the
    // cut reply. The result must hold each key once, with nothing lost or repeated.
    fake_.fail_next("/2/files/list_folder/continue", cut);
    EXPECT_EQ(list("disks/d1/"), (Keys{"disks/d1/a", "disks/d1/b", "disks/d1/c", "disks/d1/d"}));
}

TEST_F(DropboxBackendTest, ListFailsWholeWhenAPageFailsForGood) {
    fake_.set_page_size(1);
    put("disks/d1/a", "a");
    // The first page has been read by the time the continuation fails, yet the caller gets the
    // error and no partial list. This 429 has no Retry-After header and comes out as a plain
    // backend error.
    fake_.fail_next("/2/files/list_folder/continue", status_reply(429, "slow down"), 3);
    EXPECT_EQ(
        list("disks/"),
        std::unexpected(StorageError::backend("list_folder: 429 Too Many Requests slow down")));
}

TEST_F(DropboxBackendTest, AnExpiredTokenIsRefreshedAndTheRequestRepeated) {
    put("disks/d1/a", "a");
    // The back end still holds access-1, so its next download is refused once, a refresh brings
    // access-2 and the second download succeeds.
    fake_.expire_access_tokens();
    EXPECT_EQ(run_task(backend_->get("disks/d1/a")), bytes_of("a"));
    EXPECT_EQ(fake_.refresh_count(), 2u);
    const auto downloads = fake_.requests_to("/2/files/download");
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[1].headers.at("authorization"), "Bearer access-2");
}

TEST_F(DropboxBackendTest, ThreeUnauthorizedRepliesFailWithTheStatus) {
    const FakeReply unauthorized =
        status_reply(401, R"({"error_summary":"invalid_access_token/"})");
    // Fresh access tokens are refused too, but the refresh token itself still works, so the
    // outcome is a backend error and not auth_revoked.
    fake_.fail_next("/2/files/upload", unauthorized, 3);
    EXPECT_EQ(
        put_result("disks/d1/a"),
        std::unexpected(StorageError::backend(
            R"(upload disks/d1/a: 401 Unauthorized {"error_summary":"invalid_access_token/"})")));
    // Every 401 emptied the slot, so every attempt refreshed.
    EXPECT_EQ(fake_.refresh_count(), 3u);
}

TEST_F(DropboxBackendTest, ARevokedRefreshTokenEndsTheOperationAtOnce) {
    const auto revoked = open_backend(fake_, "refresh-revoked");
    const std::vector<std::uint8_t> bytes = bytes_of("x");
    EXPECT_EQ(run_task(revoked->put("disks/d1/a", bytes)),
              std::unexpected(StorageError::auth_revoked()));
    // A refused refresh is final: it is not tried again, and without an access token no upload is
    // sent.
    EXPECT_EQ(fake_.refresh_count(), 1u);
    EXPECT_TRUE(fake_.requests_to("/2/files/upload").empty());
}

TEST_F(DropboxBackendTest, RateLimitedTransfersWaitTheServersDelay) {
    FakeReply limited = status_reply(429);
    limited.headers = {{"Retry-After", "1"}};
    // One limited reply, then the second upload succeeds, but not before the one second named in
    // Retry-After has passed.
    fake_.fail_next("/2/files/upload", limited);
    const auto start = std::chrono::steady_clock::now();
    put("disks/d1/a", "a");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fake_.requests_to("/2/files/upload").size(), 2u);

    // With the attempts used up, the error carries the server's delay so that the caller can wait
    // it out.
    fake_.fail_next("/2/files/download", limited, 3);
    EXPECT_EQ(run_task(backend_->get("disks/d1/a")),
              std::unexpected(StorageError::rate_limited(std::chrono::seconds(1))));
}

TEST_F(DropboxBackendTest, ServerFailuresAreRetriedUnderThePolicy) {
    // Two failures leave the third attempt to succeed, hence three recorded uploads.
    fake_.fail_next("/2/files/upload", status_reply(502, "bad gateway"), 2);
    put("disks/d1/a", "a");
    EXPECT_EQ(fake_.requests_to("/2/files/upload").size(), 3u);
    EXPECT_EQ(fake_.file_paths(), Keys{"/disks/d1/a"});

    fake_.fail_next("/2/files/delete_v2", status_reply(429, "too many"));
    EXPECT_TRUE(run_task(backend_->remove("disks/d1/a")));
    EXPECT_EQ(fake_.requests_to("/2/files/delete_v2").size(), 2u);
}

TEST_F(DropboxBackendTest, QuotaReadsUsedAndTheAllocation) {
    put("disks/d1/a", std::string(1000, 'x'));
    EXPECT_EQ(run_task(backend_->quota()),
              (QuotaInfo{1000, FakeDropbox::kAllocated, std::nullopt}));
    EXPECT_TRUE(fake_.requests_to("/2/users/get_space_usage").back().body.empty());
    // The reply changes shape but the figures must not: 1000 bytes used and the same allocation.
    fake_.use_team_allocation();
    EXPECT_EQ(run_task(backend_->quota()),
              (QuotaInfo{1000, FakeDropbox::kAllocated, std::nullopt}));
}

TEST_F(DropboxBackendTest, QuotaNeverFails) {
    // Unlike the transfers, quota gives up on the first refusal and returns a result without
    // figures.
    fake_.fail_next("/2/users/get_space_usage", status_reply(401));
    EXPECT_EQ(run_task(backend_->quota()), QuotaInfo{});
    // Not repeated; the next call refreshes the emptied slot.
    EXPECT_EQ(fake_.requests_to("/2/users/get_space_usage").size(), 1u);
    EXPECT_TRUE(run_task(backend_->quota())->total);
    EXPECT_EQ(fake_.refresh_count(), 2u);

    // A newly opened back end has no access token yet, so its quota call must go through the token
    // endpoint, which fails three times.
    fake_.fail_next("/oauth2/token", status_reply(500), 3);
    const auto unreachable = open_backend(fake_, "refresh-0");
    EXPECT_EQ(run_task(unreachable->quota()), QuotaInfo{});
}

TEST_F(DropboxBackendTest, ARotatedRefreshTokenIsHandedOverAndServesTheNextOpening) {
    fake_.rotate_refresh_tokens();
    std::string stored = "refresh-0";
    // The callback changes stored by reference, so stored must outlive this back end; the opener
    // received its own copy.
    auto first = open_backend(fake_, stored,
                              [&stored](const crypto::LockedText& replaced,
                                        const crypto::LockedText& rotated) -> Task<void> {
                                  // The owner swaps the token it holds for the new one.
                                  if (replaced.view() == stored)
                                      stored = std::string(rotated.view());
                                  co_return;
                              });
    // The first operation needs an access token, and fetching it is what rotates the refresh
    // token.
    ASSERT_TRUE(run_task(first->quota())->total);
    EXPECT_EQ(stored, fake_.refresh_token());
    EXPECT_EQ(first->refresh_token()->view(), stored);
    first.reset();

    // As after a restart: a new back end from the stored token, the old one no longer valid.
    const auto reopened = open_backend(fake_, stored);
    const std::vector<std::uint8_t> bytes = bytes_of("x");
    EXPECT_TRUE(run_task(reopened->put("disks/d1/a", bytes)));
    // Rotation made refresh-0 invalid, so an owner that missed the handover is locked out.
    const auto stale = open_backend(fake_, "refresh-0");
    EXPECT_EQ(run_task(stale->put("disks/d1/a", bytes)),
              std::unexpected(StorageError::auth_revoked()));
}

TEST_F(DropboxBackendTest, IsAFolderStore) {
    EXPECT_TRUE(backend_->prefix_is_folder());
    EXPECT_EQ(backend_->id(), "dropbox:byo");
}

}  // namespace
}  // namespace velmora::dropbox::dropbox_backend_test
