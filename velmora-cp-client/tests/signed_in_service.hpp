#pragma once
// A fake account service with a signed-in client and the chunk store over it, for the tests
// of one file. The HTTP client's time-outs are short (the test may shorten them further), and
// the session cells start cleared. closed_base_url gives an address where nothing listens.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/server_store.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::cp_client {

// An address where nothing listens: a port just taken and given back.
inline std::string closed_base_url() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

inline storage::HttpClient short_client(std::chrono::milliseconds timeout) {
    return *storage::HttpClient::create({timeout, timeout, std::nullopt});
}

struct SignedInService {
    explicit SignedInService(std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : client(cp_client_new(service.base_url(), crypto::LockedText(service.issue_token()),
                               short_client(timeout))),
          chunks(server_store_new(*client)) {
        storage::reset_session_state();
    }

    testing::FakeAccountService service;
    std::shared_ptr<CpClient> client;
    std::shared_ptr<ServerStore> chunks;
};

}  // namespace velmora::cp_client
