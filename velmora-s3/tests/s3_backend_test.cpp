#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "scripted_s3_server.hpp"

namespace velmora::s3::s3_backend_test {
namespace {

using namespace std::chrono_literals;
using storage::StorageError;
using storage::testing::run_task;
using testing::ScriptedAnswer;
using testing::ScriptedS3Server;
using testing::SeenRequest;

constexpr std::string_view kSecret = "segreto-da-non-mostrare";

std::shared_ptr<S3Backend> backend_at(const std::string& endpoint,
                                      std::chrono::milliseconds timeout = 10s) {
    auto backend =
        s3_backend_new("s3:" + endpoint + "/velmora", "velmora", endpoint, "eu-south-1",
                       {"AKIATEST", std::string(kSecret)}, storage::kCloudRetryPolicy, timeout);
    EXPECT_TRUE(backend) << backend.error().message();
    return backend ? *backend : nullptr;
}

std::string listing(const std::vector<std::string>& keys, std::string_view next_token = "") {
    std::string body = R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult>)";
    body += fmt::format("<IsTruncated>{}</IsTruncated>", next_token.empty() ? "false" : "true");
    for (const std::string& key : keys) body += "<Contents><Key>" + key + "</Key></Contents>";
    if (!next_token.empty()) {
        body += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", next_token);
    }
    return body + "</ListBucketResult>";
}

// A port on which nothing listens.
int closed_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

const std::vector<std::uint8_t> kBytes{'d', 'a', 't', 'i'};

TEST(S3BackendTest, RefusedUploadIsSentThreeTimesAndSaysWhy) {
    const std::string denied = "<Error><Code>AccessDenied</Code></Error>";
    ScriptedS3Server server([&](const SeenRequest&) { return ScriptedAnswer{403, denied}; });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->put("disks/d1/a", kBytes)),
              std::unexpected(
                  StorageError::refused(storage::StorageRefusal::Permission,
                                        "l'account S3 non ha il permesso per questa operazione")));
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const SeenRequest& request : seen) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.path, "/velmora/disks/d1/a");
        EXPECT_EQ(request.body, "dati");
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    }
}

TEST(S3BackendTest, RedirectIsNeitherFollowedNorTakenForSuccess) {
    ScriptedS3Server server([](const SeenRequest&) { return ScriptedAnswer{301, "spostato"}; });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->put("disks/d1/a", kBytes)),
              std::unexpected(StorageError::backend("lo storage S3 ha risposto HTTP 301")));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(S3BackendTest, GetGivesTheBodyOrNotFoundAfterOneRequest) {
    ScriptedS3Server server([](const SeenRequest& request) {
        return request.path == "/velmora/disks/d1/a" ? ScriptedAnswer{200, "dati"}
                                                     : ScriptedAnswer{404, "<Error/>"};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->get("disks/d1/a")), kBytes);
    EXPECT_EQ(run_task(backend->get("disks/d1/none")), std::unexpected(StorageError::not_found()));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(S3BackendTest, AMissingBucketIsNoMissingObject) {
    ScriptedS3Server server([](const SeenRequest&) {
        return ScriptedAnswer{404, "<Error><Code>NoSuchBucket</Code></Error>"};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->get("catalog")),
              std::unexpected(StorageError::refused(storage::StorageRefusal::BucketMissing,
                                                    "il bucket S3 non esiste")));
}

TEST(S3BackendTest, DeleteSucceedsOn204AndRetriesA404) {
    ScriptedS3Server server([](const SeenRequest& request) {
        return request.path == "/velmora/disks/d1/a" ? ScriptedAnswer{204, ""}
                                                     : ScriptedAnswer{404, "NoSuchKey"};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_TRUE(run_task(backend->remove("disks/d1/a")));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(run_task(backend->remove("disks/d1/b")),
              std::unexpected(StorageError::backend("lo storage S3 ha risposto HTTP 404")));
    EXPECT_EQ(server.requests().size(), 4u);
}

std::vector<std::string> numbered_keys(int from, int to) {
    std::vector<std::string> keys;
    for (int i = from; i < to; ++i) keys.push_back(fmt::format("disks/d1/obj/{:04}", i));
    return keys;
}

TEST(S3BackendTest, ListFollowsContinuationTokensPageAfterPage) {
    ScriptedS3Server server([](const SeenRequest& request) {
        const auto token = request.params.find("continuation-token");
        if (token == request.params.end())
            return ScriptedAnswer{200, listing(numbered_keys(0, 1000), "p/2+")};
        if (token->second == "p/2+")
            return ScriptedAnswer{200, listing(numbered_keys(1000, 2000), "p3")};
        return ScriptedAnswer{200, listing(numbered_keys(2000, 2500))};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->list("disks/d1/")), numbered_keys(0, 2500));
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<std::map<std::string, std::string>> expected_params{
        {{"list-type", "2"}, {"prefix", "disks/d1/"}},
        {{"list-type", "2"}, {"prefix", "disks/d1/"}, {"continuation-token", "p/2+"}},
        {{"list-type", "2"}, {"prefix", "disks/d1/"}, {"continuation-token", "p3"}},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].path, "/velmora");
        EXPECT_EQ(seen[i].params, expected_params[i]) << i;
    }
}

TEST(S3BackendTest, ListFailingOnALaterPageGivesTheErrorAndNoKeys) {
    ScriptedS3Server server([](const SeenRequest& request) {
        if (!request.params.contains("continuation-token")) {
            return ScriptedAnswer{200, listing({"disks/a"}, "next")};
        }
        return ScriptedAnswer{500, "guasto"};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->list("disks/")),
              std::unexpected(StorageError::backend("lo storage S3 ha risposto HTTP 500")));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(S3BackendTest, RemovePrefixCountsAMissingObjectAsRemoved) {
    ScriptedS3Server server([](const SeenRequest& request) {
        if (request.method == "GET") {
            return ScriptedAnswer{200, listing({"disks/d1/a", "disks/d1/b", "disks/d1/c"})};
        }
        return request.path == "/velmora/disks/d1/b" ? ScriptedAnswer{404, "NoSuchKey"}
                                                     : ScriptedAnswer{204, ""};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_TRUE(run_task(backend->remove_prefix("disks/d1/")));
    std::vector<std::string> deleted;
    for (const SeenRequest& request : server.requests()) {
        if (request.method == "DELETE") deleted.push_back(request.path);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"/velmora/disks/d1/a", "/velmora/disks/d1/b",
                                                 "/velmora/disks/d1/c"}));
}

TEST(S3BackendTest, RemovePrefixStopsAtTheFirstFailedDelete) {
    ScriptedS3Server server([](const SeenRequest& request) {
        if (request.method == "GET") return ScriptedAnswer{200, listing({"disks/a", "disks/b"})};
        return ScriptedAnswer{500, "guasto"};
    });
    const auto backend = backend_at(server.endpoint());

    EXPECT_EQ(run_task(backend->remove_prefix_secure("disks/")),
              std::unexpected(StorageError::backend("lo storage S3 ha risposto HTTP 500")));
    for (const SeenRequest& request : server.requests()) {
        EXPECT_NE(request.path, "/velmora/disks/b");
    }
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(S3BackendTest, EmptyPrefixAndUnsafeKeysAreRefusedBeforeAnyRequest) {
    ScriptedS3Server server([](const SeenRequest&) { return ScriptedAnswer{204, ""}; });
    const auto backend = backend_at(server.endpoint());

    const StorageError empty_prefix = StorageError::backend(
        "rimozione rifiutata: un prefisso vuoto cancellerebbe l'intero bucket");
    EXPECT_EQ(run_task(backend->remove_prefix("")), std::unexpected(empty_prefix));
    EXPECT_EQ(run_task(backend->remove_prefix_secure("")), std::unexpected(empty_prefix));
    const auto unsafe = [](std::string_view key) {
        return std::unexpected(
            StorageError::backend("chiave non valida per S3: " + storage::quote_key(key)));
    };
    EXPECT_EQ(run_task(backend->put("disks/../catalog", kBytes)), unsafe("disks/../catalog"));
    EXPECT_EQ(run_task(backend->get("")), unsafe(""));
    EXPECT_EQ(run_task(backend->remove("disks/a?acl")), unsafe("disks/a?acl"));
    EXPECT_EQ(run_task(backend->remove("disks/a#b")), unsafe("disks/a#b"));
    EXPECT_TRUE(server.requests().empty());
}

TEST(S3BackendTest, QuotaKnowsNothingAndAsksNothing) {
    const auto backend = backend_at(fmt::format("http://127.0.0.1:{}", closed_port()));
    EXPECT_EQ(run_task(backend->quota()), storage::QuotaInfo{});
    EXPECT_FALSE(backend->prefix_is_folder());
}

TEST(S3BackendTest, UnreachableOrSilentStoreIsOffline) {
    const auto unreachable = backend_at(fmt::format("http://127.0.0.1:{}", closed_port()));
    const std::unexpected offline(StorageError::unreachable());
    EXPECT_EQ(run_task(unreachable->put("disks/a", kBytes)), offline);
    EXPECT_EQ(run_task(unreachable->get("disks/a")), offline);
    EXPECT_EQ(run_task(unreachable->remove("disks/a")), offline);
    EXPECT_EQ(run_task(unreachable->list("disks/")), offline);

    ScriptedS3Server silent([](const SeenRequest&) {
        return ScriptedAnswer{200, "tardi", 1500ms};
    });
    const auto slow = backend_at(silent.endpoint(), 300ms);
    EXPECT_EQ(run_task(slow->get("disks/a")), offline);
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(S3BackendTest, RequestsAreSignedForTheHostTheyReach) {
    ScriptedS3Server server([](const SeenRequest&) { return ScriptedAnswer{200, "ok"}; });
    const auto backend = backend_at(server.endpoint());

    ASSERT_TRUE(run_task(backend->put("disks/d 1/città ☃", kBytes)));
    const SeenRequest put = server.requests().at(0);
    EXPECT_EQ(put.path, "/velmora/disks/d 1/città ☃");
    EXPECT_EQ(put.header("Host"), fmt::format("127.0.0.1:{}", server.port()));
    EXPECT_TRUE(put.header("Authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKIATEST/"));
    EXPECT_NE(put.header("Authorization").find("SignedHeaders=content-type;host;"),
              std::string::npos);
    for (const auto& [name, value] : put.headers) {
        EXPECT_EQ(value.find(kSecret), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with("x-amz-object-lock-")) << name;
    }
}

TEST(S3BackendTest, LockedBackEndDatesEachUploadFromItsOwnTime) {
    ScriptedS3Server server([](const SeenRequest&) { return ScriptedAnswer{200, ""}; });
    std::atomic<std::chrono::system_clock::time_point> now{
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 30) + 23h + 59min + 59s + 500ms};
    auto backend = s3_backend_new_locked(
        "s3:test", "velmora", server.endpoint(), "eu-south-1", {"AKIATEST", std::string(kSecret)},
        storage::kCloudRetryPolicy, 10s, 30, [&now] { return now.load(); });
    ASSERT_TRUE(backend) << backend.error().message();

    ASSERT_TRUE(run_task((*backend)->put("disks/a", kBytes)));
    now = now.load() + std::chrono::days(1);
    ASSERT_TRUE(run_task((*backend)->put("disks/b", kBytes)));
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("x-amz-object-lock-mode"), "COMPLIANCE");
    EXPECT_EQ(seen[0].header("x-amz-object-lock-retain-until-date"), "2026-04-29T23:59:59.5Z");
    EXPECT_EQ(seen[1].header("x-amz-object-lock-retain-until-date"), "2026-04-30T23:59:59.5Z");
    EXPECT_EQ(seen[0].header("Content-MD5"), "zUwSAvhwsWTh1izQzwxe1w==");
}

TEST(S3BackendTest, OpeningRefusesSettingsThatCannotBeUsed) {
    const auto open = [](std::string bucket, std::string endpoint, std::string region,
                         std::string access) {
        return s3_backend_new("s3:x", std::move(bucket), std::move(endpoint), std::move(region),
                              {std::move(access), std::string(kSecret)}, storage::kCloudRetryPolicy,
                              10s);
    };
    const struct {
        std::string name;
        storage::Result<std::shared_ptr<S3Backend>> opened;
        std::string message;
    } cases[] = {
        {"endpoint", open("b", "ftp://h", "r", "a"),
         "backend: endpoint S3 non valido: lo schema deve essere http o https"},
        {"empty bucket", open("", "https://h", "r", "a"),
         "backend: nome del bucket S3 non valido: \"\""},
        {"bucket with a slash", open("a/b", "https://h", "r", "a"),
         "backend: nome del bucket S3 non valido: \"a/b\""},
        {"dot bucket", open("..", "https://h", "r", "a"),
         "backend: nome del bucket S3 non valido: \"..\""},
        {"region", open("b", "https://h", "eu\r\nX: 1", "a"), "backend: regione S3 non valida"},
        {"empty region", open("b", "https://h", "", "a"), "backend: regione S3 non valida"},
        {"access key", open("b", "https://h", "r", "AK IA"),
         "backend: chiave di accesso S3 non valida"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.opened) << c.name;
        EXPECT_EQ(c.opened.error().message(), c.message) << c.name;
    }

    for (const std::string_view endpoint :
         {"http://s3.example.com", "HTTP://10.0.0.5:9000", "http://127.0.0.1.nip.example:9000",
          "http://[::2]:9000"}) {
        const auto plain = open("b", std::string(endpoint), "r", "a");
        ASSERT_FALSE(plain) << endpoint;
        EXPECT_EQ(plain.error().message(),
                  "backend: endpoint S3 non valido: le richieste firmate viaggiano solo su https "
                  "(http solo verso questo computer)")
            << endpoint;
    }
    for (const std::string_view endpoint : {"s3.example.com", "http://127.0.0.1:9000",
                                            "http://LOCALHOST:9000", "http://[::1]:9000"}) {
        EXPECT_TRUE(open("b", std::string(endpoint), "r", "a")) << endpoint;
    }

    const auto locked =
        s3_backend_new_locked("s3:x", "b", "https://h", "r", {"a", std::string(kSecret)},
                              storage::kCloudRetryPolicy, 10s, 4'000'000'000u);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, storage::StorageErrorKind::Backend);

    const auto opened = open("b", "https://s3.example.com/", "r", "a");
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->id(), "s3:x");
}

}  // namespace
}  // namespace velmora::s3::s3_backend_test
