/*
 * Checks who may talk to a running app and what it refuses: socket upgrades, plain requests for
 * assets, frames sent over an open socket, and access to the run's launch file. The fixture starts
 * an app and derives from it the host, origin and token that a proper request carries; the tests
 * then vary these, or send frames that are too large, too deep or malformed. After bad frames an
 * ordinary call shows that the app still answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::bridge_security_test {
namespace {

using testing::Page;
using testing::raw_exchange;
using testing::RunningApp;
using testing::status_line;
using testing::upgrade_request;

class BridgeSecurityTest : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration: the host needs the app's port and
    // the origin needs the host, so the app must stay first.
    RunningApp run_{Builder()};
    const std::string host_ = "127.0.0.1:" + std::to_string(run_.port());
    const std::string origin_ = "http://" + host_;
    const std::string token_ = run_.token();
};

TEST_F(BridgeSecurityTest, OnlyTheRunsOwnPageMayUpgrade) {
    // As long as a real token, so only its content can get it refused.
    const std::string other_token(64, '0');
    struct Case {
        const char* name;
        std::string target;
        std::string host;
        std::string origin;
        const char* status;
    };
    // Each refused case differs from the first in one part only, so its 403 can be traced to that
    // part. The host must be the numeric address, and the origin must match down to the port.
    const Case cases[] = {
        {"the run's page", "/ws?t=" + token_, host_, origin_, "HTTP/1.1 101 Switching Protocols"},
        {"no token", "/ws", host_, origin_, "HTTP/1.1 403 Forbidden"},
        {"empty token", "/ws?t=", host_, origin_, "HTTP/1.1 403 Forbidden"},
        {"wrong token", "/ws?t=" + other_token, host_, origin_, "HTTP/1.1 403 Forbidden"},
        {"token cut short", "/ws?t=" + token_.substr(1), host_, origin_, "HTTP/1.1 403 Forbidden"},
        {"host by name", "/ws?t=" + token_, "localhost:" + std::to_string(run_.port()), origin_,
         "HTTP/1.1 403 Forbidden"},
        {"foreign origin", "/ws?t=" + token_, host_, "http://example.com",
         "HTTP/1.1 403 Forbidden"},
        {"another loopback port", "/ws?t=" + token_, host_, "http://127.0.0.1:1",
         "HTTP/1.1 403 Forbidden"},
        {"no origin", "/ws?t=" + token_, host_, "", "HTTP/1.1 403 Forbidden"},
    };
    for (const Case& c : cases) {
        const std::string answer =
            raw_exchange(run_.port(), upgrade_request(c.target, c.host, c.origin), true);
        EXPECT_EQ(status_line(answer), c.status) << c.name;
        // The token must not be echoed, not even in the answer that accepts it.
        EXPECT_EQ(answer.find(token_), std::string::npos) << c.name;
    }
}

TEST_F(BridgeSecurityTest, AssetsCarryThePolicyAndCheckTheHost) {
    const std::string page = raw_exchange(
        run_.port(), "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    // The policy names this run's own host and port, so the page may open a socket only to the app
    // that served it.
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'; connect-src 'self' ws://" +
                        host_ + "\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    // Without such headers a browser does not let pages of other origins read the answer.
    EXPECT_EQ(page.find("Access-Control-"), std::string::npos);
    EXPECT_TRUE(page.ends_with("<p>pagina</p></html>"));

    struct Case {
        std::string request;
        const char* status;
    };
    // The host check covers plain requests too: "/" gave 200 above with the right host and gives
    // 403 here with another one or none. An empty status means that no status line came back.
    const Case cases[] = {
        {"GET /app.js HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(run_.port()) +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /nessuno HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"DELETE / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        // A request with a body is no request of the page's: the connection just ends.
        {"POST / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 4\r\n\r\nabcd", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_line(raw_exchange(run_.port(), c.request)), c.status) << c.request;
    }
}

TEST_F(BridgeSecurityTest, AnOversizedFrameClosesThePagesSocket) {
    Page page(run_.port(), token_);
    // One byte over the limit is enough to lose the socket, and no answer comes first. The loss is
    // that page's alone: the next one connects and is answered.
    page.send_text(std::string(kMaxFrameBytes + 1, 'x'));
    EXPECT_FALSE(page.next_answer());
    EXPECT_TRUE(page.closed());

    Page other(run_.port(), token_);
    other.call(1, "nope");
    EXPECT_EQ(other.next_answer(),
              (nlohmann::json{{"id", 1}, {"ok", false}, {"error", "Command nope not found"}}));
}

// A call whose "args" holds arrays nested `depth` deep.
std::string nested_call(int id, std::size_t depth) {
    // With a depth of 2 the args read {"a": [[]]}; the two closing braces end the args and the
    // frame.
    return R"({"id": )" + std::to_string(id) + R"(, "cmd": "nope", "args": {"a": )" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST_F(BridgeSecurityTest, AFrameNestedTooDeepIsDroppedAndTheRunGoesOn) {
    const auto not_found = [](int id) {
        return nlohmann::json{{"id", id}, {"ok", false}, {"error", "Command nope not found"}};
    };
    {
        // The object holding "args" is a level too, so 125 arrays reach 127 levels.
        Page page(run_.port(), token_);
        page.send_text(nested_call(1, 125));
        EXPECT_EQ(page.next_answer(), not_found(1));
    }
    // 128 levels, and a 300 KB text far under the size cap.
    for (const std::size_t depth : {std::size_t{126}, std::size_t{150'000}}) {
        Page page(run_.port(), token_);
        page.send_text(nested_call(2, depth));
        // The deep frame has id 2 and this call id 3, so an answer to the deep one would come
        // first and fail the comparison.
        page.call(3, "nope");
        EXPECT_EQ(page.next_answer(), not_found(3)) << depth;
    }
    Page other(run_.port(), token_);
    other.call(4, "nope");
    EXPECT_EQ(other.next_answer(), not_found(4));
}

// Frames are read between texts of their own: none that is more or less than one value passes,
// nor one that a NUL byte would cut short.
TEST_F(BridgeSecurityTest, AFrameThatIsNotOneValueIsDropped) {
    // Built from a count and a character, because a plain "\0" literal would convert to an empty
    // string.
    const std::string nul(1, '\0');
    // Between a pair of brackets the first text would read as a good array of two calls, and the
    // second would close that array early. Each text has to be judged on its own.
    const std::string texts[] = {
        R"({"id": 1, "cmd": "nope"}, {"id": 2, "cmd": "nope"})",
        R"({"id": 1, "cmd": "nope"}])",
        R"({"id": 1, "cmd": "nope"},")",
        R"("x", {"id": 1, "cmd": "nope"})",
        "",
        R"({"id": 1, "cmd": "nope"},0])" + nul,
        R"({"id": 1, "cmd": "nope"},0])" + nul + R"(,"x"])",
        R"({"id": 1, "cmd": "nope"})" + nul,
        nul + R"({"id": 1, "cmd": "nope"})",
        R"({"id": 1, "cmd": "no)" + nul + R"(pe"})",
    };
    Page page(run_.port(), token_);
    // All the bad frames go out on one page before the good call. None may be answered, so the
    // first answer is that of call 3, and the socket has outlived them all.
    for (const std::string& text : texts) page.send_text(text);
    page.call(3, "nope");
    EXPECT_EQ(page.next_answer(),
              (nlohmann::json{{"id", 3}, {"ok", false}, {"error", "Command nope not found"}}));
}

TEST_F(BridgeSecurityTest, TheLaunchFileIsPrivateAndGoesWithTheRun) {
    struct stat info {};
    ASSERT_EQ(::stat(run_.launch_file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds; 0600 lets the owner alone read
    // and write.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // 64 hexadecimal digits of 4 bits each make 256 bits.
    EXPECT_EQ(token_.size(), 64U);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Stopped by hand rather than by the fixture's end, so that the path can still be asked for
    // once the file is gone.
    run_.stop();
    EXPECT_FALSE(std::filesystem::exists(run_.launch_file()));
}

}  // namespace
}  // namespace velmora::desktop::bridge_security_test
