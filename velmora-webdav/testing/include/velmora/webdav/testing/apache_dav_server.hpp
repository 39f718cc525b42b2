#pragma once
// ApacheDavServer: a real WebDAV server for integration tests and benchmarks: Apache httpd
// with mod_dav serving a fresh folder at "/dav/" on 127.0.0.1 at a free port, behind Basic
// authentication with one user. The configuration, data and logs live in a temporary server
// root. start() returns once the port answers; the destructor stops the server and removes
// the folder, also when a test fails, and should the test process die the server is sent
// SIGTERM by the kernel. As root the server runs as www-data.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::webdav::testing {

class ApacheDavServer {
  public:
    // The failure names what went wrong (no binary, a refused configuration, no answer).
    [[nodiscard]] static std::expected<std::unique_ptr<ApacheDavServer>, std::string> start(
        const std::string& username, const std::string& password);

    ~ApacheDavServer();
    ApacheDavServer(const ApacheDavServer&) = delete;
    ApacheDavServer& operator=(const ApacheDavServer&) = delete;

    // "http://127.0.0.1:{port}/dav/"
    [[nodiscard]] std::string url() const;
    [[nodiscard]] unsigned short port() const { return port_; }
    // The folder behind "/dav/".
    [[nodiscard]] std::filesystem::path data_folder() const;

  private:
    ApacheDavServer() = default;

    [[nodiscard]] std::expected<void, std::string> write_files(const std::string& username,
                                                               const std::string& password);
    [[nodiscard]] std::expected<void, std::string> launch();
    [[nodiscard]] std::expected<void, std::string> await_port();
    void stop();

    storage::testing::TempFolder root_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace velmora::webdav::testing
