/*
 * Runs GdriveBackend against a fake Drive server, both through the shared storage contract suite
 * and through tests of Drive's own behaviour. Tests seed files or arm failures on the fake, run
 * the backend's tasks to their end with run_task, then check the answer, the files left and the
 * requests the fake recorded. Failures and the counting baseline have to be set before the
 * operation they concern. Opening a second backend on the same fake separates what is stored on
 * Drive from what a backend remembers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>
#include <velmora/gdrive/gdrive_backend.hpp>
#include <velmora/gdrive/testing/fake_drive.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::gdrive::gdrive_backend_test {
namespace {

using namespace std::chrono_literals;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::bytes_of;
using storage::testing::FakeReply;
using storage::testing::run_task;
using testing::FakeDrive;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// These prefixes arm failures and count requests by method and target. Listings and name lookups
// share a path and differ only where q begins, with an encoded quote or with the word name, so a
// test can fail one kind without touching the other.
constexpr std::string_view kListingRoute = "GET /drive/v3/files?q=%27appDataFolder%27";
constexpr std::string_view kNameRoute = "GET /drive/v3/files?q=name";
constexpr std::string_view kDownloadRoute = "GET /drive/v3/files/";
constexpr std::string_view kCreateRoute = "POST /upload/drive/v3/files";
constexpr std::string_view kDeleteRoute = "DELETE /drive/v3/files/";

GdriveOptions options_for(const FakeDrive& drive) {
    GdriveOptions options;
    // Both origins lead to the same fake, so token requests and Drive requests land in one log, in
    // the order sent.
    options.api_origin = drive.origin();
    options.token_origin = drive.origin();
    // The 3 matches the three attempts that tests below count: a failure armed three times
    // outlasts the retries, while one armed once is overcome.
    options.retry = storage::RetryPolicy{1ms, 3, 2};
    return options;
}

std::shared_ptr<GdriveBackend> open(GdriveOptions options,
                                    std::string_view refresh_token = testing::kFakeRefreshToken) {
    Result<std::shared_ptr<GdriveBackend>> backend =
        gdrive_backend_new("gdrive:byo", testing::kFakeClientId, testing::kFakeClientSecret,
                           refresh_token, std::move(options));
    EXPECT_TRUE(backend) << backend.error().message();
    return *backend;
}

// Gives the contract suite its backends. The fake is a member, so backends made by one maker share
// the same stored files.
struct GdriveBackendMaker {
    std::shared_ptr<storage::StorageBackend> make() { return open(options_for(drive)); }
    FakeDrive drive;
};

}  // namespace
}  // namespace velmora::gdrive::gdrive_backend_test

namespace velmora::storage::testing {
// This has to stand in the namespace where the contract suite is defined, because the macro refers
// to the suite's generated names without qualifying them; hence the break in the enclosing
// namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(Gdrive, BackendContract,
                               velmora::gdrive::gdrive_backend_test::GdriveBackendMaker);
}  // namespace velmora::storage::testing

namespace velmora::gdrive::gdrive_backend_test {
namespace {

// A fake Drive and a back end on it; a second back end stands for a later run (empty caches).
class GdriveBackendTest : public ::testing::Test {
  protected:
    GdriveBackendTest() : backend_(open(options_for(drive_))) {}

    std::shared_ptr<GdriveBackend> later_run() { return open(options_for(drive_)); }

    Result<std::optional<std::string>> put(std::string_view key, std::string_view content) {
        // A named local, so the buffer lives until run_task has carried the upload to its end.
        const Bytes bytes = bytes_of(content);
        return run_task(backend_->put_returning_id(key, bytes));
    }
    std::string put_id(std::string_view key, std::string_view content) {
        Result<std::optional<std::string>> id = put(key, content);
        // There are two layers to open: the Result may hold an error, and the optional inside it
        // may hold no id. Either one fails the test, and the caller goes on with an empty string.
        EXPECT_TRUE(id && *id) << (id ? "no id" : id.error().message());
        return id && *id ? **id : std::string();
    }
    // The hint is a file id kept from an earlier put. Without a backend argument the fixture's own
    // is used, with whatever ids it has cached.
    Result<Bytes> get(std::string_view key, std::optional<std::string_view> hint = std::nullopt,
                      const std::shared_ptr<GdriveBackend>& backend = nullptr) {
        return run_task((backend ? backend : backend_)->get_with_hint(key, hint));
    }
    Result<void> remove(std::string_view key) { return run_task(backend_->remove(key)); }
    Result<std::vector<std::string>> list(std::string_view prefix) {
        return run_task(backend_->list(prefix));
    }
    Result<void> remove_prefix(std::string_view prefix) {
        return run_task(backend_->remove_prefix(prefix));
    }

    // Requests sent from now on, for a test that looks at one operation alone.
    void start_counting() { baseline_ = drive_.sent().size(); }
    Names sent_routes() const {
        const Names all = drive_.sent();
        Names routes;
        for (std::size_t i = baseline_; i < all.size(); ++i) {
            // Dropping the query makes a listing and a name lookup look alike here. A route
            // without a question mark stays whole, since find then gives npos.
            routes.push_back(all[i].substr(0, all[i].find('?')));
        }
        return routes;
    }

    // Declared before backend_ because members are built in this order: the constructor reads the
    // fake's origin to open the backend, and the fake is destroyed after it.
    FakeDrive drive_;
    std::shared_ptr<GdriveBackend> backend_;
    // Index into the fake's log of the first request that counts; 0 takes in everything since the
    // fixture was built.
    std::size_t baseline_ = 0;
};

FakeReply status(unsigned code, std::string body = "") {
    FakeReply reply;
    reply.status = code;
    reply.body = std::move(body);
    return reply;
}

TEST_F(GdriveBackendTest, IdIsTheOneGiven) {
    EXPECT_EQ(backend_->id(), "gdrive:byo");
    EXPECT_FALSE(backend_->prefix_is_folder());
}

TEST_F(GdriveBackendTest, PutUploadsOneMultipartFileAndAnswersItsId) {
    const std::string id = put_id("disks/d1/obj/ab", "frammento");
    const std::vector<testing::FakeDriveFile> files = drive_.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].id, id);
    EXPECT_EQ(files[0].name, "disks/d1/obj/ab");
    EXPECT_EQ(files[0].content, "frammento");

    const std::vector<storage::testing::FakeRequest> requests = drive_.requests();
    // The log also holds the token request, so the upload is picked out by method and path, not by
    // position.
    const auto create = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
        return request.method == "POST" && request.target.starts_with("/upload/");
    });
    ASSERT_NE(create, requests.end());
    EXPECT_EQ(create->headers.at("authorization"), "Bearer ya29.fake-access-1");
    EXPECT_EQ(create->headers.at("content-type"),
              "multipart/related; boundary=velmora_gdrive_boundary_5f2c9a1e7b04");
}

TEST_F(GdriveBackendTest, PutOfAKeyWrittenBeforeLeavesTheNewFileAlone) {
    // Added directly on the fake, so the backend has no cached id for this file and put must find
    // the old copy by name to delete it.
    const std::string old_id = drive_.add_file("disks/d1/state", "vecchio");
    put_id("disks/d1/state", "nuovo");
    EXPECT_EQ(drive_.names(), Names{"disks/d1/state"});
    EXPECT_EQ(get("disks/d1/state"), bytes_of("nuovo"));
    // The fixture's backend may answer from the id it cached during put; a later run has to find
    // the file by name.
    EXPECT_EQ(get("disks/d1/state", std::nullopt, later_run()), bytes_of("nuovo"));
    // A locator kept from the old file now leads to the new one by name.
    EXPECT_EQ(get("disks/d1/state", old_id, later_run()), bytes_of("nuovo"));
}

TEST_F(GdriveBackendTest, ConcurrentCopiesOfOneNameReadTheNewestAndAllGoOnRemove) {
    // Drive lets several files carry one name, so a key can have more than one copy. Reads must
    // pick the one created last, and remove must take them all, or an older copy would come back
    // to life.
    drive_.add_file("disks/d1/state", "primo");
    drive_.add_file("disks/d1/state", "secondo");
    drive_.add_file("catalog", "altro");
    EXPECT_EQ(get("disks/d1/state"), bytes_of("secondo"));
    ASSERT_TRUE(remove("disks/d1/state"));
    EXPECT_EQ(drive_.names(), Names{"catalog"});
    EXPECT_EQ(get("disks/d1/state"), std::unexpected(StorageError::not_found()));
}

// A put may delete only copies older than its own file. If each deleted every other copy, two puts
// running together could erase each other's file and lose the key.
TEST_F(GdriveBackendTest, ConcurrentPutsOfOneKeyLeaveTheLaterCreatedFile) {
    using boost::asio::experimental::awaitable_operators::operator&&;
    const Bytes first = bytes_of("primo");
    const Bytes second = bytes_of("secondo");
    // Both files exist before either put looks for older copies.
    drive_.delay_next(std::string(kCreateRoute), 300ms, 2);
    const auto [a, b] = run_task(backend_->put("k", first) && backend_->put("k", second));
    ASSERT_TRUE(a && b);
    // Which put creates its file last is not fixed, so the test accepts either content and checks
    // that one file is left and that a fresh backend reads it.
    const std::vector<testing::FakeDriveFile> left = drive_.files();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(get("k", std::nullopt, later_run()), bytes_of(left[0].content));
    EXPECT_EQ(drive_.count(std::string(kCreateRoute)), 2u);
}

TEST_F(GdriveBackendTest, RemoveFindsCopiesOnEveryPage) {
    // Five copies at two per page spread over three pages, so a remove that stopped at the first
    // page would leave some behind. The name state2 only begins like the key and must survive.
    drive_.set_page_limit(2);
    for (int i = 0; i < 5; ++i) drive_.add_file("disks/d1/state", std::to_string(i));
    drive_.add_file("disks/d1/state2", "stays");
    ASSERT_TRUE(remove("disks/d1/state"));
    EXPECT_EQ(drive_.names(), Names{"disks/d1/state2"});
}

TEST_F(GdriveBackendTest, RemoveAttemptsEveryCopyAndFailsWhenOneDeletionFails) {
    const std::string first = drive_.add_file("k", "1");
    const std::string stuck = drive_.add_file("k", "2");
    drive_.add_file("k", "3");
    // Aimed at one id and armed for all three attempts, so this deletion fails for good while the
    // copies before and after it must still go.
    drive_.fail_next(fmt::format("{}{}", kDeleteRoute, stuck), status(500, "guasto"), 3);
    const Result<void> removed = remove("k");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), StorageError::backend(fmt::format(
                                   "delete id {}: 500 Internal Server Error guasto", stuck)));
    const std::vector<testing::FakeDriveFile> left = drive_.files();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, stuck);
}

TEST_F(GdriveBackendTest, MissingKeyCostsOneLookup) {
    start_counting();
    EXPECT_EQ(get("disks/none"), std::unexpected(StorageError::not_found()));
    // The token request belongs to the backend's first use only; the remove below reuses the
    // token, and its single lookup stands alone. Removing a key that does not exist counts as
    // success.
    EXPECT_EQ(sent_routes(), (Names{"POST /token", "GET /drive/v3/files"}));
    start_counting();
    EXPECT_TRUE(remove("disks/none"));
    EXPECT_EQ(sent_routes(), Names{"GET /drive/v3/files"});
}

TEST_F(GdriveBackendTest, HintOfALiveFileIsDownloadedWithoutLookup) {
    const std::string id = put_id("disks/d1/obj/ab", "frammento");
    // The fixture's backend cached the id during put, so only a fresh one shows that the hint by
    // itself is enough.
    const std::shared_ptr<GdriveBackend> later = later_run();
    start_counting();
    EXPECT_EQ(get("disks/d1/obj/ab", id, later), bytes_of("frammento"));
    EXPECT_EQ(sent_routes(), (Names{"POST /token", "GET /drive/v3/files/" + id}));
}

TEST_F(GdriveBackendTest, CachedIdOfAFileReplacedElsewhereIsLookedUpAgain) {
    const std::string id = put_id("disks/d1/state", "mio");
    // Deleting behind the backend's back leaves its cached id pointing at a file that is gone, as
    // when another device has replaced it.
    drive_.remove_file(id);
    drive_.add_file("disks/d1/state", "dall'altro dispositivo");
    EXPECT_EQ(get("disks/d1/state"), bytes_of("dall'altro dispositivo"));
    start_counting();
    EXPECT_EQ(get("disks/d1/state"), bytes_of("dall'altro dispositivo"));
    EXPECT_EQ(sent_routes().size(), 1u) << "the new id is cached";
}

TEST_F(GdriveBackendTest, NamesWithQuotesAndBackslashesAreFoundByName) {
    // A later run must send each key inside a quoted search expression, so wrong escaping would
    // miss the file or break the query.
    for (const std::string_view key : {"it's", R"(back\slash)", R"(\'mixed'\)"}) {
        put_id(key, key);
        EXPECT_EQ(get(key, std::nullopt, later_run()), bytes_of(key)) << key;
    }
}

TEST_F(GdriveBackendTest, KeyThatIsNotUtf8IsRefusedBeforeAnyRequest) {
    start_counting();
    // The byte 0xff cannot occur in UTF-8. The refusal comes so early that not even a token is
    // requested.
    EXPECT_EQ(put("disks/\xff", "x"), std::unexpected(StorageError::invalid_input()));
    EXPECT_EQ(sent_routes(), Names{});
}

TEST_F(GdriveBackendTest, ListReadsEveryPageAndKeepsDuplicates) {
    drive_.set_page_limit(2);
    for (const char* name : {"disks/d1/a", "catalog", "disks/d1/b", "disks/d1/a", "disks/d2/c"}) {
        drive_.add_file(name, name);
    }
    EXPECT_EQ(list("disks/d1/"), (Names{"disks/d1/a", "disks/d1/b", "disks/d1/a"}));
    // Slashes at the front of a prefix are ignored, so a prefix of slashes alone lists everything.
    EXPECT_EQ(list("//disks/d2"), Names{"disks/d2/c"});
    for (const std::string_view every : {"", "/", "///"}) {
        EXPECT_EQ(list(every)->size(), 5u) << every;
    }
    // Five files at two per page take three requests, and list ran five times above: twice with a
    // real prefix and three times for everything.
    EXPECT_EQ(drive_.count(std::string(kListingRoute)), 3u * 5u);
}

TEST_F(GdriveBackendTest, ListingPageCutShortIsReadAgain) {
    drive_.set_page_limit(2);
    for (const char* name : {"a", "b", "c"}) drive_.add_file(name, name);
    // Only one page request is spoilt. The result must hold each name once, so the repeat may
    // neither lose nor double entries.
    FakeReply cut = status(200, std::string(400, ' '));
    cut.cut_short = true;
    drive_.fail_next(std::string(kListingRoute), cut);
    EXPECT_EQ(list(""), (Names{"a", "b", "c"}));
}

// A page that does not read would otherwise end a listing early, make a stored key look
// missing, or let remove answer success with the file still there.
TEST_F(GdriveBackendTest, APageThatCannotBeReadIsAskedForAgainThenFails) {
    drive_.add_file("k", "x");
    // The status is 200, so the failure shows only when the body is parsed; that too has to count
    // as an attempt worth repeating.
    drive_.fail_next(std::string(kListingRoute), status(200, "<html>oops</html>"));
    EXPECT_EQ(list(""), Names{"k"});

    const StorageError unreadable =
        StorageError::backend("files.list: pagina dell'elenco non leggibile");
    const StorageError unreadable_name =
        StorageError::backend("files.list (name): pagina dell'elenco non leggibile");
    drive_.fail_next(std::string(kListingRoute), status(200, "<html>oops</html>"), 3);
    EXPECT_EQ(list(""), std::unexpected(unreadable));
    // A later run knows no id yet, so get looks the name up.
    drive_.fail_next(std::string(kNameRoute), status(200, R"({"error": "later"})"), 3);
    EXPECT_EQ(get("k", std::nullopt, later_run()), std::unexpected(unreadable_name));
    drive_.fail_next(std::string(kNameRoute), status(200, ""), 3);
    EXPECT_EQ(remove("k"), std::unexpected(unreadable_name));
    EXPECT_EQ(drive_.names(), Names{"k"});
}

TEST_F(GdriveBackendTest, RemovePrefixRefusesAnEmptyPrefixWithoutARequest) {
    drive_.add_file("catalog", "x");
    start_counting();
    // With leading slashes ignored, all three are the empty prefix, which matches every file;
    // accepting one would wipe the whole storage.
    for (const std::string_view prefix : {"", "/", "///"}) {
        const Result<void> removed = remove_prefix(prefix);
        ASSERT_FALSE(removed) << prefix;
        EXPECT_EQ(removed.error().kind, StorageErrorKind::Backend);
    }
    EXPECT_EQ(sent_routes(), Names{});
    EXPECT_EQ(drive_.names(), Names{"catalog"});
}

TEST_F(GdriveBackendTest, RemovePrefixGoesOnPastFailuresAndAnswersTheLast) {
    const std::string a = drive_.add_file("disks/d1/a", "");
    drive_.add_file("disks/d1/b", "");
    const std::string c = drive_.add_file("disks/d1/c", "");
    drive_.add_file("disks/d1/a", "");
    drive_.add_file("catalog", "");
    drive_.fail_next(fmt::format("{}{}", kDeleteRoute, a), status(500, "primo"), 3);
    drive_.fail_next(fmt::format("{}{}", kDeleteRoute, c), status(503, "secondo"), 3);
    // The second disks/d1/a and b are deleted even though the first a failed before them. Both
    // stuck files remain, and the error is the one for c, the last failure in listing order.
    EXPECT_EQ(remove_prefix("/disks/d1/"),
              std::unexpected(StorageError::backend(
                  fmt::format("delete id {}: 503 Service Unavailable secondo", c))));
    EXPECT_EQ(drive_.names(), (Names{"disks/d1/a", "disks/d1/c", "catalog"}));
}

TEST_F(GdriveBackendTest, RateLimitedRequestPausesTwoSecondsThenSucceeds) {
    put_id("k", "contenuto");
    // The reason in the body makes this 403 a rate limit, whose two second pause applies in place
    // of the policy's 1 ms. The test therefore takes two seconds of real time.
    drive_.fail_next(std::string(kDownloadRoute),
                     status(403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get("k"), bytes_of("contenuto"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(GdriveBackendTest, ServerErrorsAreRetriedAndTheThirdIsTheAnswer) {
    // Exactly as many failures as attempts: a fourth attempt would succeed and leave a file, so
    // the empty file list also shows that retrying stopped.
    drive_.fail_next(std::string(kCreateRoute), status(500, "non ora"), 3);
    EXPECT_EQ(put("disks/d1/state", "x"),
              std::unexpected(StorageError::backend(
                  "create disks/d1/state: 500 Internal Server Error non ora")));
    EXPECT_EQ(drive_.count(std::string(kCreateRoute)), 3u);
    EXPECT_TRUE(drive_.files().empty());
}

TEST_F(GdriveBackendTest, CreateReplyWithoutIdIsRetriedAndEveryAttemptUploads) {
    drive_.fail_next(std::string(kCreateRoute), status(200, R"({"kind":"drive#file"})"), 3);
    EXPECT_EQ(put("k", "x"), std::unexpected(StorageError::backend("create senza id")));
    EXPECT_EQ(drive_.count(std::string(kCreateRoute)), 3u);
    for (const auto& request : drive_.requests()) {
        if (request.method == "POST" && request.target.starts_with("/upload/")) {
            // Every attempt must carry the whole content, which would fail if the first one used
            // up the buffer. The x stands between the blank line that ends its part's headers and
            // the line break before the next boundary.
            EXPECT_NE(request.body.find("\r\n\r\nx\r\n"), std::string::npos);
        }
    }
}

TEST_F(GdriveBackendTest, ExpiredAccessTokenIsRefreshedOnTheNextAttempt) {
    put_id("k", "contenuto");
    drive_.expire_access_tokens();
    start_counting();
    EXPECT_EQ(get("k"), bytes_of("contenuto"));
    // The put fetched the first token and this get the second. The three requests are the refused
    // one, the refresh and the repeat, so a refused token must be dropped before the next attempt.
    EXPECT_EQ(drive_.refreshes(), 2);
    const Names routes = sent_routes();
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[1], "POST /token");
}

TEST_F(GdriveBackendTest, RevokedRefreshTokenIsAuthRevokedAtOnce) {
    const std::shared_ptr<GdriveBackend> revoked = open(options_for(drive_), "1//revoked");
    const Bytes bytes = bytes_of("x");
    EXPECT_EQ(run_task(revoked->put("k", bytes)), std::unexpected(StorageError::auth_revoked()));
    // A revoked grant cannot recover by itself, so there is one token request, no retry, and no
    // upload without an access token.
    EXPECT_EQ(drive_.sent(), Names{"POST /token"});
}

TEST_F(GdriveBackendTest, RotatedRefreshTokenReplacesTheStoredOne) {
    std::mutex mutex;
    std::string handed_back;
    std::string replaced;
    GdriveOptions options = options_for(drive_);
    // Receives the old token along with the new one, so a store can tell which entry to replace.
    // The text is copied out because both arguments are only references.
    options.on_refresh_token_rotated = [&](const crypto::LockedText& old,
                                           const crypto::LockedText& token) -> Task<void> {
        const std::lock_guard lock(mutex);
        replaced = old.view();
        handed_back = token.view();
        co_return;
    };
    const std::shared_ptr<GdriveBackend> backend = open(std::move(options));
    // Set before the backend's first request: list needs an access token, and the reply to that
    // token request brings the new refresh token.
    drive_.rotate_refresh_token("1//rotated");
    ASSERT_TRUE(run_task(backend->list("")));
    EXPECT_EQ(backend->refresh_token()->view(), "1//rotated");
    EXPECT_EQ(handed_back, "1//rotated");
    EXPECT_EQ(replaced, testing::kFakeRefreshToken);
}

TEST_F(GdriveBackendTest, QuotaReadsUsageAndLimitWithoutFree) {
    put_id("k", std::string(1000, 'x'));
    // Usage is the 1000 bytes just stored, and the limit is 15 * 2^30 = 16106127360 bytes. The
    // third figure stays absent and is not worked out from the other two.
    EXPECT_EQ(run_task(backend_->quota()),
              (QuotaInfo{1000, std::uint64_t{15} << 30, std::nullopt}));
    drive_.set_storage_limit(std::nullopt);
    EXPECT_EQ(run_task(backend_->quota()), (QuotaInfo{1000, std::nullopt, std::nullopt}));
}

TEST_F(GdriveBackendTest, QuotaFailureIsAllAbsentAfterOneRequest) {
    drive_.fail_next("GET /drive/v3/about", status(500));
    start_counting();
    // Quota is informative only, so a failure gives absent figures and no error, and unlike the
    // other operations it is not tried again.
    EXPECT_EQ(run_task(backend_->quota()), QuotaInfo{});
    EXPECT_EQ(drive_.count("GET /drive/v3/about"), 1u);
}

TEST(GdriveBackendOfflineTest, UnreachableServerIsOfflineAfterOneAttempt) {
    GdriveOptions options;
    {
        // Destroyed at the end of this block, which leaves the options with an origin that no
        // server answers. That must be reported as offline, distinct from a backend error.
        const FakeDrive gone;
        options = options_for(gone);
    }
    const std::shared_ptr<GdriveBackend> backend = open(std::move(options));
    EXPECT_EQ(run_task(backend->get("k")), std::unexpected(StorageError::offline()));
}

}  // namespace
}  // namespace velmora::gdrive::gdrive_backend_test
