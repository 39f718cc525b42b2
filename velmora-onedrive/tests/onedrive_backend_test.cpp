#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include <velmora/onedrive/testing/fake_graph.hpp>

namespace velmora::onedrive::onedrive_backend_test {
namespace {

using namespace std::chrono_literals;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::bytes_of;
using storage::testing::run_task;
using testing::FakeGraph;
using testing::FakeReply;
using testing::FakeRequest;

using Lines = std::vector<std::string>;

constexpr std::string_view kToken = "POST /common/oauth2/v2.0/token";
constexpr std::string_view kApproot = "/v1.0/me/drive/special/approot";

std::string graph_line(std::string_view method, std::string_view rest) {
    return std::string(method) + " " + std::string(kApproot) + std::string(rest);
}

struct OneDriveMaker {
    FakeGraph graph;
    std::shared_ptr<storage::StorageBackend> make() { return graph.backend(); }
};

}  // namespace
}  // namespace velmora::onedrive::onedrive_backend_test

namespace velmora::storage::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(OneDrive, BackendContract,
                               onedrive::onedrive_backend_test::OneDriveMaker);
}  // namespace velmora::storage::testing

namespace velmora::onedrive::onedrive_backend_test {
namespace {

class OneDriveBackendTest : public ::testing::Test {
  protected:
    // Requests after the first token refresh, which every new back end sends first.
    Lines graph_sent() const {
        Lines lines = graph_.sent();
        if (!lines.empty() && lines.front() == kToken) lines.erase(lines.begin());
        return lines;
    }

    std::vector<FakeRequest> requests_to(std::string_view path) const {
        std::vector<FakeRequest> found;
        for (FakeRequest& request : graph_.requests()) {
            if (request.target.starts_with(path)) found.push_back(std::move(request));
        }
        return found;
    }

    Result<std::vector<std::string>> list(std::string_view prefix) {
        return run_task(backend_->list(prefix));
    }

    FakeGraph graph_;
    std::shared_ptr<OneDriveBackend> backend_ = graph_.backend();
};

TEST_F(OneDriveBackendTest, FirstRequestRefreshesTheTokenAndCarriesIt) {
    graph_.store("catalog", "c");
    EXPECT_EQ(run_task(backend_->get("catalog")), bytes_of("c"));
    EXPECT_EQ(run_task(backend_->get("catalog")), bytes_of("c"));
    EXPECT_EQ(graph_.refreshes(), 1u);
    const std::vector<FakeRequest> refresh = requests_to("/common/oauth2/v2.0/token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, "grant_type=refresh_token&refresh_token=rt-linked&client_id=" +
                                   std::string(testing::kClientId) +
                                   "&scope=Files.ReadWrite.AppFolder%20offline_access");
    for (const FakeRequest& request : requests_to("/v1.0/")) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer at-1") << request.target;
    }
    EXPECT_EQ(backend_->id(), "onedrive:byo");
    EXPECT_TRUE(backend_->prefix_is_folder());
}

TEST_F(OneDriveBackendTest, GetFollowsTheDownloadRedirectWithoutTheToken) {
    graph_.store("disks/d1/obj/ab12", "frammento");
    EXPECT_EQ(run_task(backend_->get("/disks/d1/obj/ab12/")), bytes_of("frammento"));
    EXPECT_EQ(graph_sent(), (Lines{graph_line("GET", ":/disks/d1/obj/ab12:/content"),
                                   "GET /download/disks/d1/obj/ab12"}));
    const std::vector<FakeRequest> download = requests_to("/download/");
    ASSERT_EQ(download.size(), 1u);
    EXPECT_FALSE(download[0].headers.contains("authorization"));
}

TEST_F(OneDriveBackendTest, GetTakesADirectAnswerToo) {
    graph_.fail_next("content", {200, {}, "subito"});
    EXPECT_EQ(run_task(backend_->get("catalog")), bytes_of("subito"));
}

TEST_F(OneDriveBackendTest, KeysArePercentEncodedIntoThePath) {
    const std::vector<std::uint8_t> bytes = bytes_of("x");
    ASSERT_TRUE(run_task(backend_->put("cartella nuova/a+b", bytes)));
    EXPECT_EQ(graph_sent(), Lines{graph_line("PUT",
                                             ":/cartella%20nuova/a%2Bb:/content"
                                             "?@microsoft.graph.conflictBehavior=replace")});
    EXPECT_EQ(graph_.files().at("cartella nuova/a+b"), "x");
}

TEST_F(OneDriveBackendTest, KeysNamingNothingOrAnotherItemAreRefusedUnsent) {
    const std::vector<std::uint8_t> bytes = bytes_of("x");
    for (const std::string_view key : {"", "/", "disks/../catalog", "./x"}) {
        const Result<void> stored = run_task(backend_->put(key, bytes));
        ASSERT_FALSE(stored) << key;
        EXPECT_EQ(stored.error().kind, StorageErrorKind::Backend) << key;
        EXPECT_FALSE(run_task(backend_->get(key))) << key;
        EXPECT_FALSE(run_task(backend_->remove(key))) << key;
        EXPECT_FALSE(run_task(backend_->remove_prefix(key))) << key;
    }
    EXPECT_FALSE(list("disks/../"));
    EXPECT_EQ(graph_.sent(), Lines{});
}

TEST_F(OneDriveBackendTest, RemovePrefixDeletesTheFolderInOneRequest) {
    graph_.store("disks/d1/obj/a", "a");
    graph_.store("disks/d1/state", "s");
    graph_.store("disks/d10/state", "s");
    ASSERT_TRUE(run_task(backend_->remove_prefix("disks/d1/")));
    EXPECT_EQ(graph_sent(), Lines{graph_line("DELETE", ":/disks/d1")});
    EXPECT_EQ(graph_.files(), (std::map<std::string, std::string>{{"disks/d10/state", "s"}}));
    // Already gone: success.
    EXPECT_TRUE(run_task(backend_->remove_prefix("disks/d1/")));
    EXPECT_TRUE(run_task(backend_->remove("disks/d1/state")));
}

TEST_F(OneDriveBackendTest, AnEmptyPrefixNeverRemovesTheApplicationFolder) {
    graph_.store("catalog", "c");
    for (const std::string_view prefix : {"", "/", "///"}) {
        const Result<void> removed = run_task(backend_->remove_prefix(prefix));
        ASSERT_FALSE(removed) << prefix;
        EXPECT_EQ(removed.error().kind, StorageErrorKind::Backend);
        EXPECT_FALSE(run_task(backend_->remove_prefix_secure(prefix))) << prefix;
    }
    EXPECT_EQ(graph_.sent(), Lines{});
    EXPECT_EQ(graph_.files().size(), 1u);
}

TEST_F(OneDriveBackendTest, FailuresNameTheRequestAndAreRetriedAsThePolicySays) {
    graph_.store("catalog", "c");
    ASSERT_TRUE(run_task(backend_->get("catalog")));
    const struct {
        std::string match;
        unsigned status;
        std::function<Result<void>()> run;
        std::string text;
        std::size_t attempts;
    } cases[] = {
        {"content", 500,
         [&] {
             const auto got = run_task(backend_->get("/catalog"));
             return got ? Result<void>{} : std::unexpected(got.error());
         },
         "download /catalog: 500 Internal Server Error boom", 3},
        {"DELETE", 403, [&] { return run_task(backend_->remove("catalog")); },
         "delete catalog: 403 Forbidden boom", 3},
        {"DELETE", 409, [&] { return run_task(backend_->remove_prefix("disks/")); },
         "delete disks/: 409 Conflict boom", 3},
        {"children", 500,
         [&] {
             const auto keys = list("disks/d1/");
             return keys ? Result<void>{} : std::unexpected(keys.error());
         },
         "children disks/d1: 500 Internal Server Error boom", 3},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) graph_.fail_next(c.match, {c.status, {}, "boom"});
        const std::size_t before = graph_.sent().size();
        EXPECT_EQ(c.run(), std::unexpected(StorageError::backend(c.text))) << c.text;
        EXPECT_EQ(graph_.sent().size() - before, c.attempts) << c.text;
    }
}

TEST_F(OneDriveBackendTest, AMissingObjectIsNotFoundAtOnce) {
    EXPECT_EQ(run_task(backend_->get("disks/d1/never")),
              std::unexpected(StorageError::not_found()));
    EXPECT_EQ(graph_sent(), Lines{graph_line("GET", ":/disks/d1/never:/content")});
}

TEST_F(OneDriveBackendTest, AnExpiredTokenIsRefreshedAndTheRequestRepeated) {
    graph_.store("catalog", "c");
    ASSERT_TRUE(run_task(backend_->get("catalog")));
    graph_.expire_tokens();
    EXPECT_EQ(run_task(backend_->get("catalog")), bytes_of("c"));
    EXPECT_EQ(graph_.refreshes(), 2u);
    const Lines sent = graph_.sent();
    const Lines tail(sent.end() - 4, sent.end());
    EXPECT_EQ(tail, (Lines{graph_line("GET", ":/catalog:/content"), std::string(kToken),
                           graph_line("GET", ":/catalog:/content"), "GET /download/catalog"}));
}

TEST_F(OneDriveBackendTest, ThreeUnauthorizedRepliesFailWithTheStatus) {
    for (int i = 0; i < 3; ++i) graph_.fail_next("content", {401, {}, "{}"});
    EXPECT_EQ(run_task(backend_->get("catalog")),
              std::unexpected(StorageError::backend("download catalog: 401 Unauthorized {}")));
    EXPECT_EQ(graph_.refreshes(), 3u);
}

TEST_F(OneDriveBackendTest, ThrottlingWaitsTheServersPause) {
    graph_.store("catalog", "c");
    graph_.fail_next("content", {429, {{"Retry-After", "1"}}, ""});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(backend_->get("catalog")), bytes_of("c"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    for (int i = 0; i < 3; ++i) graph_.fail_next("DELETE", {503, {{"Retry-After", "1"}}, ""});
    EXPECT_EQ(run_task(backend_->remove("catalog")),
              std::unexpected(StorageError::rate_limited(1s)));
}

TEST_F(OneDriveBackendTest, UnreachableGraphIsOfflineAndHasNoQuota) {
    OneDriveOptions options = graph_.options();
    options.graph_origin = options.login_origin = "http://127.0.0.1:1";
    const auto unreachable = *onedrive_backend_new("onedrive:byo", "id", "rt", options);
    EXPECT_EQ(run_task(unreachable->get("catalog")), std::unexpected(StorageError::offline()));
    EXPECT_EQ(run_task(unreachable->quota()), QuotaInfo{});
}

TEST_F(OneDriveBackendTest, ARevokedRefreshTokenIsAuthRevokedWithoutRetry) {
    const auto revoked = graph_.backend("rt-stolen");
    EXPECT_EQ(run_task(revoked->get("catalog")), std::unexpected(StorageError::auth_revoked()));
    EXPECT_EQ(graph_.sent(), Lines{std::string(kToken)});
}

TEST_F(OneDriveBackendTest, ARotatedRefreshTokenReplacesTheLinkedOne) {
    graph_.rotate_refresh_tokens();
    graph_.store("catalog", "c");
    std::vector<std::string> handed;
    std::vector<std::string> replaced;
    const auto backend = graph_.backend(
        testing::kLinkedRefreshToken,
        [&](const crypto::LockedText& old, const crypto::LockedText& token) -> Task<void> {
            replaced.emplace_back(old.view());
            handed.emplace_back(token.view());
            co_return;
        });
    ASSERT_TRUE(run_task(backend->get("catalog")));
    EXPECT_EQ(handed, std::vector<std::string>{"rt-1"});
    EXPECT_EQ(replaced, std::vector<std::string>{std::string(testing::kLinkedRefreshToken)});
    EXPECT_EQ(backend->refresh_token()->view(), "rt-1");
    // What the owner stored opens the account after a restart; the old token does not.
    EXPECT_EQ(run_task(graph_.backend("rt-1")->get("catalog")), bytes_of("c"));
    EXPECT_EQ(run_task(graph_.backend(testing::kLinkedRefreshToken)->get("catalog")),
              std::unexpected(StorageError::auth_revoked()));
}

TEST_F(OneDriveBackendTest, ListWalksTheFolderTreeDepthFirst) {
    for (const char* path :
         {"catalog", "disks/d1/state", "disks/d1/obj/a", "disks/d1/obj/b", "disks/d2/state"}) {
        graph_.store(path, "x");
    }
    EXPECT_EQ(list("/"), (Lines{"catalog", "disks/d2/state", "disks/d1/state", "disks/d1/obj/a",
                                "disks/d1/obj/b"}));
    EXPECT_EQ(
        graph_sent(),
        (Lines{graph_line("GET", "/children?%24select=name%2Cfolder&%24top=999"),
               graph_line("GET", ":/disks:/children?%24select=name%2Cfolder&%24top=999"),
               graph_line("GET", ":/disks/d2:/children?%24select=name%2Cfolder&%24top=999"),
               graph_line("GET", ":/disks/d1:/children?%24select=name%2Cfolder&%24top=999"),
               graph_line("GET", ":/disks/d1/obj:/children?%24select=name%2Cfolder&%24top=999")}));
    EXPECT_EQ(list("disks/d3/"), Lines{});
}

TEST_F(OneDriveBackendTest, ListFollowsNextPagesUnchanged) {
    graph_.set_page_size(2);
    for (const char* name : {"a", "b", "c", "d", "e"})
        graph_.store(std::string("obj/") + name, "x");
    EXPECT_EQ(list("obj/"), (Lines{"obj/a", "obj/b", "obj/c", "obj/d", "obj/e"}));
    EXPECT_EQ(graph_sent(),
              (Lines{graph_line("GET", ":/obj:/children?%24select=name%2Cfolder&%24top=999"),
                     graph_line("GET", ":/obj:/children?%24skiptoken=2"),
                     graph_line("GET", ":/obj:/children?%24skiptoken=4")}));
}

TEST_F(OneDriveBackendTest, APageCutShortIsFetchedAgain) {
    graph_.set_page_size(2);
    for (const char* name : {"a", "b", "c"}) graph_.store(std::string("obj/") + name, "x");
    graph_.fail_next("skiptoken=2", {200, {}, R"({"value": [{"name": "c"}]})", 0ms, true});
    EXPECT_EQ(list("obj/"), (Lines{"obj/a", "obj/b", "obj/c"}));
}

TEST_F(OneDriveBackendTest, APageThatCannotBeReadIsAskedForAgainThenFailsTheListing) {
    graph_.set_page_size(2);
    for (const char* name : {"a", "b", "c"}) graph_.store(std::string("obj/") + name, "x");
    graph_.fail_next("skiptoken=2", {200, {}, "<html>oops</html>"});
    EXPECT_EQ(list("obj/"), (Lines{"obj/a", "obj/b", "obj/c"}));

    for (const char* body : {"<html>oops</html>", R"({"error": "later"})", ""}) {
        graph_.fail_next("skiptoken=2", {200, {}, body});
    }
    EXPECT_EQ(
        list("obj/"),
        std::unexpected(StorageError::backend("children obj: pagina dell'elenco non leggibile")));
}

TEST_F(OneDriveBackendTest, ANextPageOffTheGraphOriginIsRefused) {
    graph_.fail_next("children", {200, {}, R"({"value": [{"name": "a"}],
        "@odata.nextLink": "http://127.0.0.2:1/v1.0/steal"})"});
    const Result<std::vector<std::string>> keys = list("obj/");
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().kind, StorageErrorKind::Backend);
    EXPECT_EQ(graph_sent().size(), 1u);
}

TEST_F(OneDriveBackendTest, QuotaReadsTheDriveAndNeverFails) {
    graph_.store("catalog", std::string(1000, 'x'));
    EXPECT_EQ(run_task(backend_->quota()), (QuotaInfo{1000, 5'000'000'000, 4'999'999'000}));
    EXPECT_EQ(graph_sent(), Lines{"GET /v1.0/me/drive?%24select=quota"});
    graph_.fail_next("/me/drive", {200, {}, R"({"quota": {"used": "123"}})"});
    EXPECT_EQ(run_task(backend_->quota()), (QuotaInfo{123, std::nullopt, std::nullopt}));
    // Not repeated, whatever the status.
    for (const unsigned status : {401u, 404u, 429u, 500u, 503u}) {
        graph_.fail_next("/me/drive", {status, {{"Retry-After", "5"}}, ""});
        const std::size_t before = requests_to("/v1.0/me/drive").size();
        EXPECT_EQ(run_task(backend_->quota()), QuotaInfo{}) << status;
        EXPECT_EQ(requests_to("/v1.0/me/drive").size() - before, 1u) << status;
    }
}

}  // namespace
}  // namespace velmora::onedrive::onedrive_backend_test
