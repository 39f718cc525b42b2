#pragma once
// What the listener and every connection of one BridgeServer share: the settings, the exact Host
// and Origin the run gave out, the handlers and the open pages.

#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/desktop/bridge_server.hpp>

namespace velmora::desktop {

class PageSession;

struct BridgeServer::Shared {
    BridgeSettings settings;
    BridgeHandlers handlers;
    std::string host;    // "127.0.0.1:{port}"
    std::string origin;  // "http://127.0.0.1:{port}"
    std::string policy;  // the settings' policy with this run's connect-src

    void add_page(const std::shared_ptr<PageSession>& page);
    [[nodiscard]] std::vector<std::shared_ptr<PageSession>> live_pages();

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<PageSession>> pages_;  // guarded by mutex_
};

}  // namespace velmora::desktop
