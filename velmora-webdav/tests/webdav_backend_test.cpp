#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <velmora/storage/testing/diag_capture.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/webdav/webdav_backend.hpp>

namespace velmora::webdav::webdav_backend_test {
namespace {

using namespace std::chrono_literals;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::testing::FakeHttpServer;
using storage::testing::FakeReply;
using storage::testing::FakeRequest;
using storage::testing::run_task;

constexpr std::string_view kPassword = "segreta:1";
constexpr std::string_view kAuthorization = "Basic bWFyaW86c2VncmV0YTox";  // mario:segreta:1
constexpr std::string_view kListingBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>)";
constexpr std::string_view kQuotaBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:quota-used-bytes/><d:quota-available-bytes/></d:prop></d:propfind>)";

std::string multistatus(const std::vector<std::pair<std::string, bool>>& members) {
    std::string text = R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)";
    for (const auto& [href, collection] : members) {
        text += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
                (collection ? "<D:collection/>" : "") +
                "</D:resourcetype></D:prop></D:propstat></D:response>";
    }
    return text + "</D:multistatus>";
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A fake server whose answers each test sets, and a back end on its "/dav" folder.
class WebDavBackendTest : public ::testing::Test {
  protected:
    WebDavBackendTest()
        : server_([this](const FakeRequest& request) { return answer_(request); }),
          backend_(make(server_.url("/dav"), 2s)) {}

    std::shared_ptr<WebDavBackend> make(const std::string& base_url,
                                        std::chrono::milliseconds timeout) {
        return *webdav_backend_new("webdav:" + base_url, base_url, "mario", kPassword,
                                   storage::RetryPolicy{1ms, 3, 2}, timeout);
    }

    // "METHOD target" of every request so far.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const FakeRequest& request : server_.requests()) {
            lines.push_back(request.method + " " + request.target);
        }
        return lines;
    }

    Result<void> put(std::string_view key) {
        const std::vector<std::uint8_t> bytes = bytes_of("contenuto");
        return run_task(backend_->put(key, bytes));
    }

    std::function<FakeReply(const FakeRequest&)> answer_ = [](const FakeRequest& request) {
        return FakeReply{request.method == "MKCOL" ? 201u : 200u, {}, ""};
    };
    FakeHttpServer server_;
    std::shared_ptr<WebDavBackend> backend_;
};

using Lines = std::vector<std::string>;

TEST_F(WebDavBackendTest, IdKeepsTheConfiguredAddressWithoutCredentials) {
    const std::string typed = "  http://mario:" + std::string(kPassword) +
                              "@127.0.0.1:" + std::to_string(server_.port()) + "/dav ";
    const auto backend = make(typed, 2s);
    EXPECT_EQ(backend->id(),
              "webdav:  http://127.0.0.1:" + std::to_string(server_.port()) + "/dav ");
    EXPECT_TRUE(backend->prefix_is_folder());
    ASSERT_TRUE(run_task(backend->remove("x")));
    EXPECT_EQ(sent(), Lines{"DELETE /dav/x"});
}

TEST(WebDavBackendOpening, ThePasswordGoesOverPlainHttpOnlyToThisComputer) {
    const auto open = [](std::string_view base_url) {
        return webdav_backend_new("webdav:x", base_url, "mario", kPassword,
                                  storage::RetryPolicy{1ms, 3, 2}, 2s);
    };
    for (const std::string_view refused :
         {"http://dav.example.org/velmora", " HTTP://10.0.0.5/dav/", "dav.example.org/velmora",
          "http://127.0.0.1.evil.example/", "http://mario:segreta@dav.example.org/",
          "http://127.0.0.1@dav.example.org/", "ftp://127.0.0.1/", ""}) {
        const Result<std::shared_ptr<WebDavBackend>> opened = open(refused);
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error(),
                  StorageError::refused(storage::StorageRefusal::PlainHttp,
                                        "indirizzo WebDAV non ammesso: la password viaggia solo "
                                        "su https (http solo verso questo computer)"))
            << refused;
    }
    for (const std::string_view allowed :
         {"https://dav.example.org/velmora", "http://127.0.0.1:1/dav", "http://localhost:1/",
          "http://[::1]:1/dav", "http://mario:segreta@127.0.0.1:1/dav"}) {
        EXPECT_TRUE(open(allowed)) << allowed;
    }
}

TEST_F(WebDavBackendTest, PutCreatesEachMissingCollectionOnce) {
    ASSERT_TRUE(put("a/b/c/d"));
    ASSERT_TRUE(put("a/b/c/e"));
    ASSERT_TRUE(put("/a/b/x/y/"));
    ASSERT_TRUE(put("catalog"));
    EXPECT_EQ(sent(), (Lines{"MKCOL /dav/a/", "MKCOL /dav/a/b/", "MKCOL /dav/a/b/c/",
                             "PUT /dav/a/b/c/d", "PUT /dav/a/b/c/e", "MKCOL /dav/a/b/x/",
                             "PUT /dav/a/b/x/y/", "PUT /dav/catalog"}));
    const std::vector<FakeRequest> requests = server_.requests();
    for (const FakeRequest& request : requests) {
        EXPECT_EQ(request.headers.at("authorization"), kAuthorization);
        EXPECT_FALSE(request.headers.contains("content-type")) << request.target;
    }
    EXPECT_EQ(requests[3].body, "contenuto");
}

TEST_F(WebDavBackendTest, KeysArePercentEncodedIntoTheAddress) {
    ASSERT_TRUE(put("cartella nuova/caffè 100%"));
    EXPECT_EQ(sent(), (Lines{"MKCOL /dav/cartella%20nuova/",
                             "PUT /dav/cartella%20nuova/caff%C3%A8%20100%25"}));
}

TEST_F(WebDavBackendTest, RefusesKeysThatCouldLeaveTheFolder) {
    const std::vector<std::uint8_t> bytes = bytes_of("x");
    for (const std::string_view key : {"../catalog", "a/../../b", "a?b", "a#b", "a\nb", "", "/"}) {
        const Result<void> stored = run_task(backend_->put(key, bytes));
        ASSERT_FALSE(stored) << key;
        EXPECT_EQ(stored.error().kind, storage::StorageErrorKind::Backend);
        EXPECT_FALSE(run_task(backend_->get(key))) << key;
        EXPECT_FALSE(run_task(backend_->remove(key))) << key;
    }
    EXPECT_FALSE(run_task(backend_->list("a/../")));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(WebDavBackendTest, AnsweredCollectionsCountAsCreated) {
    answer_ = [](const FakeRequest& request) {
        if (request.target == "/dav/a/") return FakeReply{405, {}, ""};
        if (request.target == "/dav/a/b/") return FakeReply{301, {{"Location", "/dav/a/b/"}}, ""};
        return FakeReply{201, {}, ""};
    };
    ASSERT_TRUE(put("a/b/c"));
    ASSERT_TRUE(put("a/b/d"));
    EXPECT_EQ(sent(),
              (Lines{"MKCOL /dav/a/", "MKCOL /dav/a/b/", "PUT /dav/a/b/c", "PUT /dav/a/b/d"}));
}

TEST_F(WebDavBackendTest, ARefusedCollectionEndsThePutAfterThreeAttempts) {
    answer_ = [](const FakeRequest& request) {
        return FakeReply{request.method == "MKCOL" ? 409u : 201u, {}, "conflitto"};
    };
    storage::testing::DiagCapture& log = storage::testing::DiagCapture::installed();
    log.clear();
    const Result<void> stored = put("a/b");
    EXPECT_EQ(stored, std::unexpected(StorageError::refused(storage::StorageRefusal::FolderMissing,
                                                            "la cartella WebDAV non esiste")));
    EXPECT_EQ(sent(), (Lines{"MKCOL /dav/a/", "MKCOL /dav/a/", "MKCOL /dav/a/"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>(
                               3, "webdav: MKCOL " + server_.url("/dav/a/") + ": 409 Conflict"));
}

TEST_F(WebDavBackendTest, ARedirectIsNeverAStore) {
    answer_ = [](const FakeRequest&) { return FakeReply{302, {{"Location", "/elsewhere"}}, ""}; };
    const Result<void> stored = put("catalog");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "backend: PUT catalog: 302 Found");
    EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(WebDavBackendTest, RemovePrefixForgetsTheCollectionsBelowIt) {
    ASSERT_TRUE(put("a/b/c/d"));
    ASSERT_TRUE(put("a/bx/c/d"));
    ASSERT_TRUE(run_task(backend_->remove_prefix("a/b")));
    ASSERT_TRUE(put("a/b/c/d"));
    ASSERT_TRUE(put("a/bx/c/d"));
    const Lines all = sent();
    EXPECT_EQ(Lines(all.begin() + 7, all.end()),
              (Lines{"DELETE /dav/a/b", "MKCOL /dav/a/b/", "MKCOL /dav/a/b/c/", "PUT /dav/a/b/c/d",
                     "MKCOL /dav/a/bx/", "MKCOL /dav/a/bx/c/", "PUT /dav/a/bx/c/d"}));
}

TEST_F(WebDavBackendTest, RemovalsOfWhatIsMissingSucceed) {
    answer_ = [](const FakeRequest&) { return FakeReply{404, {}, ""}; };
    EXPECT_TRUE(run_task(backend_->remove("disks/d1/state")));
    EXPECT_TRUE(run_task(backend_->remove_prefix("disks/d1/")));
    EXPECT_EQ(sent(), (Lines{"DELETE /dav/disks/d1/state", "DELETE /dav/disks/d1/"}));
}

TEST_F(WebDavBackendTest, AnEmptyPrefixNeverRemovesTheWholeFolder) {
    for (const std::string_view prefix : {"", "/", "//"}) {
        const Result<void> removed = run_task(backend_->remove_prefix(prefix));
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().message(),
                  "backend: prefisso vuoto rifiutato: rimuoverebbe l'intera cartella WebDAV");
        EXPECT_FALSE(run_task(backend_->remove_prefix_secure(prefix)));
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(WebDavBackendTest, GetMapsStatusesAndRetriesOnlyRefusals) {
    int calls = 0;
    answer_ = [&calls](const FakeRequest& request) {
        if (request.target == "/dav/missing") return FakeReply{404, {}, ""};
        if (request.target == "/dav/flaky" && ++calls == 1) return FakeReply{503, {}, ""};
        if (request.target == "/dav/broken") return FakeReply{500, {}, "errore interno"};
        return FakeReply{200, {}, "dati"};
    };
    EXPECT_EQ(run_task(backend_->get("missing")), std::unexpected(StorageError::not_found()));
    EXPECT_EQ(run_task(backend_->get("flaky")), bytes_of("dati"));
    EXPECT_EQ(run_task(backend_->get("broken")),
              std::unexpected(StorageError::backend("GET broken: 500 Internal Server Error")));
    EXPECT_EQ(sent(), (Lines{"GET /dav/missing", "GET /dav/flaky", "GET /dav/flaky",
                             "GET /dav/broken", "GET /dav/broken", "GET /dav/broken"}));
}

TEST_F(WebDavBackendTest, RefusedCredentialsAndPermissionsSaySoWithoutTheSecret) {
    for (const unsigned status : {401u, 403u}) {
        answer_ = [status](const FakeRequest&) {
            return FakeReply{status, {{"WWW-Authenticate", "Basic realm=\"x\""}}, "negato"};
        };
        const Result<std::vector<std::uint8_t>> read = run_task(backend_->get("catalog"));
        EXPECT_EQ(
            read,
            std::unexpected(
                status == 401 ? StorageError::refused(storage::StorageRefusal::Password,
                                                      "utente o password WebDAV rifiutati")
                              : StorageError::refused(
                                    storage::StorageRefusal::Permission,
                                    "l'account WebDAV non ha il permesso per questa operazione")));
        const Result<void> stored = put("a/b");
        ASSERT_FALSE(stored);
        for (const std::string& text : {read.error().message(), stored.error().message()}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("bWFyaW86"), std::string::npos) << text;
        }
    }
}

TEST_F(WebDavBackendTest, AnUnreachableServerIsOfflineAtOnce) {
    answer_ = [](const FakeRequest&) { return FakeReply{200, {}, "tardi", 3s}; };
    const auto slow = make(server_.url("/dav"), 300ms);
    EXPECT_EQ(run_task(slow->get("catalog")), std::unexpected(StorageError::unreachable()));
    EXPECT_EQ(server_.request_count(), 1u);

    unsigned short closed_port = 0;
    {
        FakeHttpServer gone([](const FakeRequest&) { return FakeReply{}; });
        closed_port = gone.port();
    }
    const auto refused = make("http://127.0.0.1:" + std::to_string(closed_port) + "/dav/", 2s);
    EXPECT_EQ(run_task(refused->remove("x")), std::unexpected(StorageError::unreachable()));
    EXPECT_EQ(run_task(refused->quota()), QuotaInfo{});
}

TEST_F(WebDavBackendTest, AnOversizedReplyIsAnError) {
    answer_ = [](const FakeRequest&) { return FakeReply{200, {}, std::string(2 << 20, 'x')}; };
    const Result<void> removed = run_task(backend_->remove("x"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "backend: risposta oltre il limite di 1048576 byte");
}

TEST_F(WebDavBackendTest, ListWalksTheTreeWithDepthOnePropfinds) {
    answer_ = [](const FakeRequest& request) {
        if (request.target == "/dav/") {
            return FakeReply{
                207,
                {},
                multistatus({{"/dav/", true}, {"/dav/catalog", false}, {"/dav/disks/", true}})};
        }
        if (request.target == "/dav/disks/") {
            return FakeReply{
                207,
                {},
                multistatus(
                    {{"/dav/disks", true}, {"/dav/disks/d1/", true}, {"/dav/disks/d10/", true}})};
        }
        if (request.target == "/dav/disks/d1/") {
            return FakeReply{207,
                             {},
                             multistatus({{"/dav/disks/d1/", true},
                                          {"/dav/disks/d1/state", false},
                                          {"/dav/disks/d1/caff%C3%A8%20x", false}})};
        }
        if (request.target == "/dav/disks/d10/") {
            return FakeReply{207, {}, multistatus({{"/dav/disks/d10/state", false}})};
        }
        return FakeReply{404, {}, ""};
    };
    Result<std::vector<std::string>> keys = run_task(backend_->list(""));
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(*keys, (std::vector<std::string>{"catalog", "disks/d10/state", "disks/d1/state",
                                               "disks/d1/caffè x"}));
    const std::vector<FakeRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "PROPFIND");
    EXPECT_EQ(requests[0].headers.at("depth"), "1");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/xml");
    EXPECT_EQ(requests[0].body, kListingBody);
    EXPECT_EQ(requests[0].body.size(), 112u);

    keys = run_task(backend_->list("disks/d1"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys,
              (std::vector<std::string>{"disks/d10/state", "disks/d1/state", "disks/d1/caffè x"}));
    keys = run_task(backend_->list("disks/d1/"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{"disks/d1/state", "disks/d1/caffè x"}));
    EXPECT_EQ(run_task(backend_->list("nothing/")), std::vector<std::string>{});
}

TEST_F(WebDavBackendTest, ADamagedListingFailsTheList) {
    const std::string whole =
        multistatus({{"/dav/a", false}, {"/dav/b", false}, {"/dav/c", false}});
    const struct {
        FakeReply reply;
        std::string message;
    } cases[] = {
        {FakeReply{207, {}, whole, 0ms, /*cut_short=*/true}, "backend: "},
        {FakeReply{207, {}, whole.substr(0, whole.size() - 40)},
         "backend: PROPFIND " + server_.url("/dav/") + ": risposta multistatus incompleta"},
        {FakeReply{207, {}, multistatus({{"/dav/a/../../etc/passwd", false}})},
         "backend: PROPFIND " + server_.url("/dav/") +
             ": percorso non ammesso \"a/../../etc/passwd\""},
        {FakeReply{500, {}, ""},
         "backend: PROPFIND " + server_.url("/dav/") + ": 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        answer_ = [&c](const FakeRequest&) { return c.reply; };
        const std::size_t before = server_.request_count();
        const Result<std::vector<std::string>> keys = run_task(backend_->list(""));
        ASSERT_FALSE(keys) << c.message;
        EXPECT_TRUE(keys.error().message().starts_with(c.message)) << keys.error().message();
        EXPECT_EQ(server_.request_count() - before, 3u) << c.message;
    }
}

// A server that names an outer folder among a folder's members must not send the walk round
// in circles.
TEST_F(WebDavBackendTest, MembersOutsideTheListedFolderAreIgnored) {
    answer_ = [](const FakeRequest& request) {
        if (request.target == "/dav/a/") {
            return FakeReply{
                207, {}, multistatus({{"/dav/", true}, {"/dav/b/", true}, {"/dav/a/x", false}})};
        }
        return FakeReply{404, {}, ""};
    };
    EXPECT_EQ(run_task(backend_->list("a/")), std::vector<std::string>{"a/x"});
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(WebDavBackendTest, QuotaReadsThePropertiesAndNeverFails) {
    answer_ = [](const FakeRequest&) {
        return FakeReply{207,
                         {},
                         R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/</D:href>)"
                         R"(<D:propstat><D:prop><D:quota-used-bytes>1000</D:quota-used-bytes>)"
                         R"(<D:quota-available-bytes>3000</D:quota-available-bytes>)"
                         R"(</D:prop></D:propstat></D:response></D:multistatus>)"};
    };
    EXPECT_EQ(run_task(backend_->quota()), (QuotaInfo{1000, 4000, 3000}));
    const FakeRequest request = server_.requests().back();
    EXPECT_EQ(request.method + " " + request.target, "PROPFIND /dav/");
    EXPECT_EQ(request.headers.at("depth"), "0");
    EXPECT_EQ(request.body, kQuotaBody);
    EXPECT_EQ(request.body.size(), 142u);

    answer_ = [](const FakeRequest&) { return FakeReply{500, {}, ""}; };
    const std::size_t before = server_.request_count();
    EXPECT_EQ(run_task(backend_->quota()), QuotaInfo{});
    EXPECT_EQ(server_.request_count() - before, 1u);
}

}  // namespace
}  // namespace velmora::webdav::webdav_backend_test
