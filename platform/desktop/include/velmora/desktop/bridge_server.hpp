#pragma once
// BridgeServer: the one HTTP server of a run, on 127.0.0.1 at the preferred port when that one is
// free, else at a port the system picks. It serves the page's assets at their paths, decompressed
// (with the content-security policy followed by "connect-src 'self' ws://127.0.0.1:{port}",
// "nosniff", no caching and no CORS headers), the framework's page-API script at
// kPageApiScriptPath, inserted as the first element of index.html's head, and the WebSocket bridge
// at "/ws". Any other path is answered 404.
//
// Only the run's own page gets in: every request must carry Host "127.0.0.1:{port}" exactly, and
// the upgrade at "/ws" must also carry the run's token as "?t={token}" (compared in constant
// time) and Origin "http://127.0.0.1:{port}" exactly; anything else is answered 403 and closed.
// Requests with a body are refused by closing the connection; a frame larger than the limit
// closes its socket. Nothing of a request, a frame or the token is ever logged.
//
// The server runs its sockets on the executor given to start (the shared runtime), each
// connection on a strand of its own; the handlers are called there. PageLink::send and broadcast
// may be called from any thread; a page's frames leave in the order they were sent, and frames
// for a page whose socket is gone are dropped. stop() closes the listener and every page.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <velmora/desktop/context.hpp>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::desktop {

inline constexpr std::size_t kMaxFrameBytes = 1 << 20;
inline constexpr const char* kPageApiScriptPath = "/__desktop.js";

// One open page.
class PageLink {
  public:
    virtual ~PageLink() = default;
    virtual void send(std::string frame) = 0;
    // True once the connection has ended: nothing sent reaches the page any more.
    [[nodiscard]] virtual bool closed() const { return false; }
};

struct BridgeSettings {
    std::string token;
    std::string content_security_policy;
    std::vector<Asset> assets;
    std::uint16_t preferred_port = 0;  // 0: any free port
    std::size_t max_frame_bytes = kMaxFrameBytes;
};

struct BridgeHandlers {
    std::function<void(const std::shared_ptr<PageLink>& page)> on_open;
    std::function<void(const std::shared_ptr<PageLink>& page, std::string frame)> on_frame;
    // Once per connection, when it ends (closed() answers true from then on).
    std::function<void(const std::shared_ptr<PageLink>& page)> on_close;
};

class BridgeServer {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<BridgeServer>, DesktopError> start(
        boost::asio::any_io_executor executor, BridgeSettings settings, BridgeHandlers handlers);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    void broadcast(const std::string& frame);
    void stop();

    struct Shared;
    class Listener;

  private:
    BridgeServer(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> listener,
                 std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Listener> listener_;
    std::uint16_t port_;
};

}  // namespace velmora::desktop
