#pragma once
// FakeHttpServer: a small HTTP/1.1 server on 127.0.0.1 at a free port for the tests of HTTP
// clients and cloud back ends. Every request (any method, WebDAV ones included) goes to the
// test's handler, which answers with a FakeReply; faults are part of the reply: a delay before
// answering, a body cut short (the full length announced, half sent, the connection closed),
// or a body that stalls (the head and half the body sent, then nothing until the client hangs
// up or the server stops). A reply may carry its own reason phrase in place of the standard
// one. Each connection is served by its own thread; the destructor stops them all.
// Every request received is kept, in order, for the test to inspect.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::storage::testing {

struct FakeRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct FakeReply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool cut_short = false;
    bool stall_body = false;
    bool dropped = false;     // the connection closes with no answer at all
    std::string reason = {};  // "" for the status's standard phrase
};

class FakeHttpServer {
  public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    // At `port` on 127.0.0.1, 0 for a free one; a port in use throws.
    explicit FakeHttpServer(Handler handler, unsigned short port = 0);
    ~FakeHttpServer();

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    [[nodiscard]] unsigned short port() const;
    [[nodiscard]] std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }

    [[nodiscard]] std::vector<FakeRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;

  private:
    class Server;  // the sockets and threads, kept out of this header (it is widely included)
    std::unique_ptr<Server> server_;
};

}  // namespace velmora::storage::testing
