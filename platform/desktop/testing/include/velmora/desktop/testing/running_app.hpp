#pragma once
// A framework run on a thread of its own (that thread is its main thread), in a fresh private
// runtime folder, for the tests that talk to it over real sockets; and the small clients they
// use: a raw HTTP exchange and a WebSocket page. The sockets live in the library's own unit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <velmora/desktop/bridge_server.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/desktop/launch_file.hpp>

namespace velmora::desktop::testing {

// `text` as one Brotli stream, as assets are held.
std::string brotli_compressed(std::string_view text);

// A window "main" and two small assets: "/index.html" and "/app.js".
Context test_context();

class RunningApp {
  public:
    // `setup` runs as the setup step, on the run's main thread.
    explicit RunningApp(Builder builder, std::function<void(App&)> setup = {},
                        RunOptions options = {});
    ~RunningApp();

    void stop();

    [[nodiscard]] App& app() { return *app_; }
    [[nodiscard]] std::uint16_t port() { return app_->port(); }
    [[nodiscard]] std::filesystem::path launch_file() const { return folder_ / kLaunchFileName; }
    [[nodiscard]] std::string token() const;
    [[nodiscard]] const std::expected<int, DesktopError>& result() const { return result_; }

  private:
    std::filesystem::path folder_;
    std::thread thread_;
    std::optional<App> app_;
    std::expected<int, DesktopError> result_ = 0;
};

// Sends `request` as it stands and gives back what the server answered: up to the end of the
// headers when `headers_only`, else until it closed; whatever came within two seconds.
std::string raw_exchange(std::uint16_t port, const std::string& request, bool headers_only = false);

std::string status_line(const std::string& answer);

std::string upgrade_request(const std::string& target, const std::string& host,
                            const std::string& origin);

// One page on the bridge, driven from the test's thread with its own loop.
class Page {
  public:
    Page(std::uint16_t port, const std::string& token);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void call(const nlohmann::json& id, const std::string& name,
              const nlohmann::json& args = nlohmann::json::object());
    void send_text(const std::string& text);

    // The next frame, or none after `wait`.
    std::optional<nlohmann::json> next(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The next frame's text as it came, or none after `wait`.
    std::optional<std::string> next_text(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The next answer or event frame that is not the window report sent at opening.
    std::optional<nlohmann::json> next_answer();
    [[nodiscard]] bool closed() const;
    void drop();

  private:
    class Socket;
    std::unique_ptr<Socket> socket_;
};

}  // namespace velmora::desktop::testing
