/*
 * Runs an HttpClient against scripted FakeHttpServer handlers and checks the reply or error that
 * comes back, often along with the requests the server recorded. Most tests go through send(),
 * which drives one request coroutine to its end and returns a plain HttpResult. The last three
 * await the client inside coroutines of their own, because they are about many requests at once,
 * cancellation and a runtime that ends early. Reply delays and client time-outs are chosen far
 * apart, so the outcome shows which of the two ended a request.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/testing/fake_http_server.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/text_bytes.hpp>

namespace velmora::storage::http_client_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::run_task;

// The result of create is dereferenced unchecked, so callers must pass a time-out that create
// accepts. Zero is refused, as RefusesRequestsItCannotSendSafely checks.
HttpClient make_client(std::chrono::milliseconds request_timeout = 5s) {
    return *HttpClient::create({request_timeout, 2s, std::nullopt});
}

// The body comes in as a view and no copy is made here, so the bytes behind it should stay alive
// until the request has been sent.
HttpRequest request_to(HttpMethod method, std::string url, std::vector<HttpHeader> headers = {},
                       std::span<const std::uint8_t> body = {}) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = body;
    return request;
}

// Blocks until the coroutine has finished. That is why callers may pass a temporary client or
// request: temporaries live until the end of the full expression, which comes after run_task has
// returned.
HttpResult send(const HttpClient& client, const HttpRequest& request) {
    return run_task(client.send(request));
}

TEST(HttpClient, SendsEachMethodWithItsHeadersAndBody) {
    // Echoing the method in a header and in the body ties each reply to its own request. A fixed
    // 207 shows that the status is passed on as received, whatever the method.
    FakeHttpServer server([](const FakeRequest& request) {
        return FakeReply{207, {{"X-Echo", request.method}}, "risposta " + request.method};
    });
    const HttpClient client = make_client();
    // Put appears with and without a body, because an empty upload must still go out as a Put and
    // arrive as an empty body.
    const struct {
        HttpMethod method;
        std::string_view body;
    } cases[] = {
        {HttpMethod::Get, ""},          {HttpMethod::Head, ""},
        {HttpMethod::Put, "contenuto"}, {HttpMethod::Put, ""},
        {HttpMethod::Post, "{}"},       {HttpMethod::Delete, ""},
        {HttpMethod::Mkcol, ""},        {HttpMethod::Propfind, "<propfind/>"},
    };
    for (const auto& c : cases) {
        const std::string name(method_name(c.method));
        // The target holds escapes on purpose. If the client decoded and rebuilt the URL, %2F
        // could turn into a plain slash and the comparison with seen.target below would fail.
        const HttpRequest request =
            request_to(c.method, server.url("/a%20b/c?x=1&y=%2F"),
                       {{"Authorization", "Basic dTpw"}, {"Depth", "1"}}, text_bytes(c.body));
        const HttpResult reply = send(client, request);
        ASSERT_TRUE(reply) << name << ": " << reply.error().text;
        EXPECT_EQ(reply->status, 207) << name;
        EXPECT_EQ(reply->header("x-echo"), name);
        // A reply to Head has no body in HTTP, so the text the handler supplies must not show up
        // there.
        EXPECT_EQ(reply->body_text(), c.method == HttpMethod::Head ? "" : "risposta " + name);

        // The last recorded request is the one just sent, since the loop sends one at a time.
        const FakeRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, name);
        EXPECT_EQ(seen.target, "/a%20b/c?x=1&y=%2F");
        EXPECT_EQ(seen.body, c.body) << name;
        EXPECT_EQ(seen.headers.at("authorization"), "Basic dTpw");
        EXPECT_EQ(seen.headers.at("depth"), "1");
        // Headers the caller did not ask for must not be added, not even for the cases that carry
        // a body.
        EXPECT_FALSE(seen.headers.contains("content-type")) << name;
        EXPECT_FALSE(seen.headers.contains("expect")) << name;
    }
}

TEST(HttpClient, ARedirectIsAReplyAndIsNotFollowed) {
    FakeHttpServer server([](const FakeRequest& request) {
        if (request.target == "/moved") return FakeReply{302, {{"Location", "/elsewhere"}}, ""};
        return FakeReply{200, {}, "elsewhere"};
    });
    const HttpResult reply = send(make_client(), request_to(HttpMethod::Put, server.url("/moved")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(reply->header("location"), "/elsewhere");
    // Following the redirect would have made a second request, to /elsewhere, and returned its
    // 200.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, ReplyBodiesAreBoundedPerRequest) {
    FakeHttpServer server([](const FakeRequest&) {
        return FakeReply{200, {}, std::string(5000, 'z')};
    });
    HttpRequest request = request_to(HttpMethod::Get, server.url("/big"));
    // The limit is inclusive: 5000 bytes pass under a limit of 5000, and the same body fails under
    // 4999, one byte short.
    request.max_response_bytes = 5000;
    const HttpResult whole = send(make_client(), request);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), 5000u);

    request.max_response_bytes = 4999;
    const HttpResult over = send(make_client(), request);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::BodyTooLarge);
}

TEST(HttpClient, ASuccessfulBodyGoesIntoTheRequestsBuffer) {
    FakeHttpServer server([](const FakeRequest& request) {
        if (request.target == "/assente") return FakeReply{404, {}, "non c'è"};
        return FakeReply{200, {}, request.target == "/lungo" ? "diciassette byte!" : "frammento"};
    });
    // The request may use only the first 16 of these 20 bytes. The last four keep the 0xee filler,
    // so a write past the end of the span would show.
    std::vector<std::uint8_t> room(20, 0xee);
    HttpRequest request = request_to(HttpMethod::Get, server.url("/corto"));
    request.body_into = std::span(room).first(16);

    const HttpResult fits = send(make_client(), request);
    ASSERT_TRUE(fits);
    // "frammento" is 9 bytes. They land in the caller's buffer and are counted in body_written,
    // while the reply's own body stays empty.
    EXPECT_EQ(fits->body_written, 9u);
    EXPECT_TRUE(fits->body.empty());
    EXPECT_TRUE(std::ranges::equal(std::span(room).first(9), text_bytes("frammento")));

    // The text of an error status goes into the reply's body instead, so the caller's buffer never
    // mixes error text with content.
    request.url = server.url("/assente");
    const HttpResult missing = send(make_client(), request);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body_text(), "non c'è");
    EXPECT_EQ(missing->body_written, 0u);

    // "diciassette byte!" is 17 bytes, one more than the 16 offered. overflowed_body_into tells
    // this overflow by the error alone.
    request.url = server.url("/lungo");
    const HttpResult longer = send(make_client(), request);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().kind, HttpErrorKind::BodyTooLarge);
    EXPECT_TRUE(overflowed_body_into(longer.error()));
    EXPECT_EQ(std::vector(room.begin() + 16, room.end()), std::vector<std::uint8_t>(4, 0xee));
}

TEST(HttpClient, ClassifiesTransportFailures) {
    FakeHttpServer server([](const FakeRequest& request) {
        if (request.target == "/slow") return FakeReply{200, {}, "late", 3s};
        return FakeReply{200, {}, std::string(1000, 'c'), 0ms, /*cut_short=*/true};
    });
    unsigned short closed_port = 0;
    {
        // Lends a port number that was just in use. The inner block destroys this server before
        // the request is made, so the connection finds no listener.
        FakeHttpServer gone([](const FakeRequest&) { return FakeReply{}; });
        closed_port = gone.port();
    }
    const struct {
        std::string url;
        HttpErrorKind kind;
    } cases[] = {
        {server.url("/slow"), HttpErrorKind::Timeout},
        {server.url("/cut"), HttpErrorKind::Body},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", HttpErrorKind::Connect},
        {"file:///etc/hostname", HttpErrorKind::Build},
        {"ftp://127.0.0.1/x", HttpErrorKind::Build},
        {"not a url", HttpErrorKind::Build},
    };
    // 300 ms is well under the 3 s delay of /slow, so that case ends as a Timeout and the test
    // stays quick.
    const HttpClient client = make_client(300ms);
    for (const auto& c : cases) {
        const HttpResult reply = send(client, request_to(HttpMethod::Get, c.url));
        ASSERT_FALSE(reply) << c.url;
        EXPECT_EQ(reply.error().kind, c.kind) << c.url << ": " << reply.error().text;
    }
}

TEST(HttpClient, KeepsTheReasonPhraseAsSent) {
    FakeHttpServer server([](const FakeRequest& request) {
        FakeReply reply{404, {}, "x"};
        // With reason left unset, as for /std, the 404 arrives with the usual "Not Found". The own
        // phrase must come through unaltered rather than be looked up from the code.
        if (request.target == "/own") reply.reason = "Niente Qui";
        return reply;
    });
    const HttpClient client = make_client();
    EXPECT_EQ(send(client, request_to(HttpMethod::Get, server.url("/own")))->reason, "Niente Qui");
    EXPECT_EQ(send(client, request_to(HttpMethod::Get, server.url("/std")))->reason, "Not Found");
}

TEST(HttpClient, AFailureAfterTheHeadCarriesTheHead) {
    FakeHttpServer server([](const FakeRequest& request) {
        FakeReply reply{401, {{"X-Session-Expires", "77"}}, std::string(4096, 'b')};
        reply.reason = "Scaduta";
        // Both paths fail only once the status line and headers are out: /stall then waits for the
        // client's 300 ms time-out, and /cut ends the body early.
        reply.stall_body = request.target == "/stall";
        reply.cut_short = request.target == "/cut";
        return reply;
    });
    const HttpClient client = make_client(300ms);
    for (const std::string_view path : {"/stall", "/cut"}) {
        const HttpResult reply = send(client, request_to(HttpMethod::Get, server.url(path)));
        ASSERT_FALSE(reply) << path;
        // The rest of the loop reads through head, so a missing one has to stop the test here.
        ASSERT_TRUE(reply.error().head) << path;
        EXPECT_EQ(reply.error().head->status, 401);
        EXPECT_EQ(reply.error().head->reason, "Scaduta");
        EXPECT_EQ(find_header(reply.error().head->headers, "x-session-expires"), "77");
    }
    // This server holds back its whole reply for 3 s, so the time-out comes before a status line
    // does and the error has no head to carry.
    FakeHttpServer silent([](const FakeRequest&) { return FakeReply{200, {}, "x", 3s}; });
    const HttpResult unanswered = send(client, request_to(HttpMethod::Get, silent.url("/")));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().kind, HttpErrorKind::Timeout);
    EXPECT_EQ(unanswered.error().head, std::nullopt);
}

TEST(HttpClient, ARequestsOwnTimeOutReplacesTheClients) {
    FakeHttpServer server([](const FakeRequest&) { return FakeReply{200, {}, "late", 2s}; });
    HttpRequest request = request_to(HttpMethod::Get, server.url("/"));
    request.timeout = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const HttpResult reply = send(make_client(5s), request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Timeout);
    // The bound lies below the server's 2 s delay and the client's 5 s time-out, so only the
    // request's own 200 ms can have ended the wait in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    // Zero does not mean "no limit": the request is refused before it is sent.
    request.timeout = 0ms;
    EXPECT_EQ(send(make_client(), request).error().kind, HttpErrorKind::Build);
}

TEST(HttpClient, RefusesRequestsItCannotSendSafely) {
    FakeHttpServer server([](const FakeRequest&) { return FakeReply{}; });
    const HttpClient client = make_client();
    // A line break inside the value would end the header line and make the rest a header of its
    // own. The colon in the next request's name would likewise shift where the name ends.
    const HttpRequest injected_header =
        request_to(HttpMethod::Get, server.url("/"), {{"X-Name", "a\r\nX-Injected: 1"}});
    const HttpRequest injected_name =
        request_to(HttpMethod::Get, server.url("/"), {{"X:Name", "a"}});
    const HttpRequest injected_url = request_to(HttpMethod::Get, server.url("/a\r\nX-Injected: 1"));
    for (const HttpRequest& request : {injected_header, injected_name, injected_url}) {
        const HttpResult reply = send(client, request);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, HttpErrorKind::Build);
    }
    // Refusal has to come before sending, so the server must not have seen one of the three.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(HttpClient::create({0ms, 1s, std::nullopt}));
    EXPECT_FALSE(HttpClient::create({1s, -1ms, std::nullopt}));
}

// Every request is delayed by the server, so the requests overlap only if the runtime drives
// them together.
TEST(HttpClient, ManyRequestsRunTogetherOnOneRuntime) {
    FakeHttpServer server([](const FakeRequest& request) {
        return FakeReply{200, {}, request.target, 50ms};
    });
    const HttpClient client = make_client();
    for (const bool pool : {false, true}) {
        constexpr int kRequests = 24;
        std::vector<std::string> bodies(kRequests);
        // The coroutines use what this closure captures by reference, so fetch must outlive them.
        // It does, as both branches below wait for the work to finish. The index is a parameter
        // and is kept in each coroutine's own frame.
        const auto fetch = [&](int i) -> Task<void> {
            const HttpRequest request =
                request_to(HttpMethod::Get, server.url("/n" + std::to_string(i)));
            const HttpResult reply = co_await client.send(request);
            // Each coroutine writes only its own element of a vector that is already at full size,
            // so the four pool threads need no lock.
            if (reply) bodies[i] = std::string(reply->body_text());
        };
        if (pool) {
            boost::asio::thread_pool threads(4);
            for (int i = 0; i < kRequests; ++i)
                boost::asio::co_spawn(threads, fetch(i), boost::asio::detached);
            threads.join();
        } else {
            boost::asio::io_context io;
            for (int i = 0; i < kRequests; ++i)
                boost::asio::co_spawn(io, fetch(i), boost::asio::detached);
            io.run();
        }
        // A failed request leaves its string empty, so it shows up here as a mismatch too.
        for (int i = 0; i < kRequests; ++i) EXPECT_EQ(bodies[i], "/n" + std::to_string(i)) << pool;
    }
}

TEST(HttpClient, CancellingTheAwaitDropsTheTransfer) {
    using namespace boost::asio::experimental::awaitable_operators;
    FakeHttpServer server([](const FakeRequest& request) {
        return FakeReply{200, {}, "x", request.target == "/slow" ? 5s : 0ms};
    });
    // With 30 s allowed, the time-out cannot be what ends the slow request; only losing the race
    // to the timer can.
    const HttpClient client = make_client(30s);
    const HttpRequest slow = request_to(HttpMethod::Get, server.url("/slow"));
    const HttpRequest quick = request_to(HttpMethod::Get, server.url("/quick"));
    const auto raced = [&]() -> Task<bool> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 50ms);
        // The || operator cancels the side that lost and resumes once both have ended. Index 1
        // means the 50 ms timer won.
        const auto first =
            co_await (client.send(slow) || timer.async_wait(boost::asio::use_awaitable));
        // The same client must still serve a new request after a cancelled one.
        const HttpResult after = co_await client.send(quick);
        co_return first.index() == 1 && after && after->status == 200;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_task(raced()));
    // Less than the server's 5 s delay, so waiting for the slow reply instead of dropping it would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// A runtime that ends with transfers still open drops them without calling anyone back.
TEST(HttpClient, ARuntimeEndingMidTransferReleasesIt) {
    FakeHttpServer server([](const FakeRequest&) { return FakeReply{200, {}, "x", 5s}; });
    const HttpClient client = make_client(30s);
    const HttpRequest slow = request_to(HttpMethod::Get, server.url("/slow"));
    // Declared outside the block, so it is still there while the io_context is destroyed along
    // with its suspended coroutines, and can be read afterwards.
    bool answered = false;
    {
        boost::asio::io_context io;
        for (int i = 0; i < 4; ++i) {
            boost::asio::co_spawn(
                io,
                [&]() -> Task<void> {
                    const HttpResult reply = co_await client.send(slow);
                    answered = true;
                },
                boost::asio::detached);
        }
        // Runs until the four requests are at the server (their replies take 5 s), then ends.
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        // Running in 10 ms slices lets the loop look at the count in between; the deadline keeps
        // it from spinning for good if a request does not arrive.
        while (server.request_count() < 4 && std::chrono::steady_clock::now() < deadline) {
            io.run_for(10ms);
        }
    }
    EXPECT_FALSE(answered);
    // Four arrivals show that the transfers really were open when the runtime ended, so the check
    // above is not passed by requests that never started.
    EXPECT_EQ(server.request_count(), 4u);
}

}  // namespace
}  // namespace velmora::storage::http_client_test
