#pragma once
// The browser of the connection tests, in place of the desktop's: what the flow opens is kept,
// and on its own thread it plays the user: it follows the provider's authorisation page to the
// redirect, or comes back with a refusal or without a code, or does nothing, or the start
// fails, or the open blocks until the test lets it go.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <velmora/shell/default_program.hpp>
#include <velmora/storage/query_param.hpp>

namespace velmora::commands::testing {

// The reply to a GET of an http address on loopback, whole ("" when none came).
inline std::string http_get(std::string_view url) {
    namespace asio = boost::asio;
    std::string_view rest = url.substr(url.find("://") + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    rest.remove_prefix(authority.size());
    const auto colon = authority.rfind(':');
    const std::string port(authority.substr(colon + 1));
    const std::string path =
        rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))},
                   error);
    if (error) return {};
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + std::string(authority) +
                                "\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request), error);
    // The head, then as much body as it announces: a server may keep the connection open.
    std::string reply;
    const std::size_t head =
        asio::read_until(socket, asio::dynamic_buffer(reply), "\r\n\r\n", error);
    if (error) return reply;
    const std::string key = "\r\nContent-Length: ";
    const auto at = reply.find(key);
    const std::size_t length =
        at == reply.npos || at > head ? 0 : std::stoul(reply.substr(at + key.size()));
    if (reply.size() < head + length) {
        asio::read(socket, asio::dynamic_buffer(reply),
                   asio::transfer_exactly(head + length - reply.size()), error);
    }
    return reply;
}

inline std::string header_value(std::string_view reply, std::string_view name) {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = reply.find(key);
    if (at == reply.npos) return {};
    const auto start = at + key.size();
    return std::string(reply.substr(start, reply.find("\r\n", start) - start));
}

class TestBrowser {
  public:
    enum class Play { Follow, Refuse, WithoutCode, Nothing, FailToStart, Block };

    ~TestBrowser() {
        release();
        for (std::thread& user : users_) user.join();
    }

    void play(Play next) { play_ = next; }
    // The `error` a Refuse sends back, as it stands in the query.
    void refuse_with(std::string query_error) { refusal_ = std::move(query_error); }

    // The opener to give the state in place of the desktop's default program.
    shell::DefaultProgramOpener opener() {
        return [this](std::string_view address) -> std::expected<void, std::string> {
            {
                const std::lock_guard lock(mutex_);
                opened_.emplace_back(address);
            }
            switch (play_) {
                case Play::FailToStart:
                    return std::unexpected(std::string("xdg-open assente"));
                case Play::Block:
                    opening_.set_value();
                    released_.get_future().wait();
                    return {};
                case Play::Nothing:
                    return {};
                case Play::Follow:
                case Play::Refuse:
                case Play::WithoutCode:
                    break;
            }
            const Play play = play_;
            const std::lock_guard lock(mutex_);
            users_.emplace_back([this, play, refusal = refusal_, address = std::string(address)] {
                const std::string landing =
                    play == Play::Follow   ? follow_authorisation(address)
                    : play == Play::Refuse ? back_without_code(address, "error=" + refusal + "&")
                                           : back_without_code(address, "code=&");
                const std::lock_guard lock(mutex_);
                pages_.push_back(http_get(landing));
            });
            return {};
        };
    }

    // Blocks until a Block open has begun.
    void wait_for_opening() { opening_.get_future().wait(); }
    void release() {
        if (!released_set_) {
            released_set_ = true;
            released_.set_value();
        }
    }

    [[nodiscard]] std::vector<std::string> opened() const {
        const std::lock_guard lock(mutex_);
        return opened_;
    }
    [[nodiscard]] std::vector<std::string> pages() {
        for (std::thread& user : users_) user.join();
        users_.clear();
        const std::lock_guard lock(mutex_);
        return pages_;
    }

  private:
    static std::string follow_authorisation(const std::string& address) {
        return header_value(http_get(address), "Location");
    }
    // The redirect with `parameters` in place of the code.
    static std::string back_without_code(const std::string& address, std::string_view parameters) {
        return storage::query_param_value(address, "redirect_uri").value_or("") + "/?" +
               std::string(parameters) +
               "state=" + storage::query_param_value(address, "state").value_or("");
    }

    Play play_ = Play::Follow;
    std::string refusal_ = "access_denied";
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;  // guarded by mutex_
    std::vector<std::string> pages_;   // guarded by mutex_
    std::vector<std::thread> users_;   // started under mutex_
    std::promise<void> opening_;
    std::promise<void> released_;
    bool released_set_ = false;
};

}  // namespace velmora::commands::testing
