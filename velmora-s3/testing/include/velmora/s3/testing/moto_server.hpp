#pragma once
// MotoServer: a moto_server (an S3 protocol server for tests, found on PATH) running on
// 127.0.0.1 at a free port, for the integration tests and the benchmark. It is stopped when
// the object is destroyed (SIGTERM, then SIGKILL after 5 s), and it dies with the thread that
// started it should the test process end without that.
//
// start() gives the server, or why it cannot run: moto_server missing from PATH, exiting
// during start-up, or not answering within 30 s. By default moto checks no signature;
// require_signatures() makes it refuse every later request not signed for a user that
// create_s3_user() made. The server's own operations use plain HTTP/1.1 over a socket, so they
// depend on nothing of the code under test. Use from one thread.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <velmora/s3/credentials.hpp>
#include <velmora/storage/percent_encoding.hpp>
#include <velmora/storage/testing/free_port.hpp>

namespace velmora::s3::testing {

struct RawResponse {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

class MotoServer {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<MotoServer>, std::string> start() {
        const std::expected<std::string, std::string> program = find_on_path("moto_server");
        if (!program) return std::unexpected(program.error());
        std::string failure;
        for (int tries = 0; tries < 3; ++tries) {  // another process may take the free port first
            std::unique_ptr<MotoServer> server(
                new MotoServer(*program, storage::testing::free_port()));
            if (!server->running_) return std::unexpected("cannot start moto_server: fork failed");
            const std::expected<void, std::string> ready = server->wait_until_ready();
            if (ready) return server;
            failure = ready.error();
        }
        return std::unexpected(failure);
    }

    ~MotoServer() {
        if (!running_) return;
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < 100; ++waited) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    MotoServer(const MotoServer&) = delete;
    MotoServer& operator=(const MotoServer&) = delete;

    [[nodiscard]] std::string endpoint() const {
        return "http://127.0.0.1:" + std::to_string(port_);
    }

    // A PUT of the bucket; with object_lock the bucket accepts Object Lock headers.
    [[nodiscard]] std::expected<void, std::string> create_bucket(std::string_view name,
                                                                 bool object_lock = false) const {
        const std::string lock = object_lock ? "x-amz-bucket-object-lock-enabled: true\r\n" : "";
        std::string target = "/";
        target += name;
        return expect_ok(request("PUT", target, lock, ""), "creating the bucket");
    }

    // An IAM user allowed every S3 action, and its new key pair.
    [[nodiscard]] std::expected<Credentials, std::string> create_s3_user() const {
        const std::expected<void, std::string> user =
            expect_ok(iam("Action=CreateUser&UserName=velmora"), "CreateUser");
        if (!user) return std::unexpected(user.error());
        const std::expected<RawResponse, std::string> key =
            iam("Action=CreateAccessKey&UserName=velmora");
        if (!key || key->status != 200) return std::unexpected("CreateAccessKey failed");
        const std::string policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
        const std::expected<void, std::string> allowed =
            expect_ok(iam("Action=PutUserPolicy&UserName=velmora&PolicyName=s3&PolicyDocument=" +
                          storage::percent_encode_component(policy)),
                      "PutUserPolicy");
        if (!allowed) return std::unexpected(allowed.error());
        return Credentials{between(key->body, "<AccessKeyId>", "</AccessKeyId>"),
                           between(key->body, "<SecretAccessKey>", "</SecretAccessKey>")};
    }

    [[nodiscard]] std::expected<void, std::string> require_signatures() const {
        return expect_ok(request("POST", "/moto-api/reset-auth", "", "0"), "reset-auth");
    }

    // One request with Connection: close; extra_headers are whole "Name: value\r\n" lines.
    [[nodiscard]] std::expected<RawResponse, std::string> request(std::string_view method,
                                                                  std::string_view target,
                                                                  std::string_view extra_headers,
                                                                  std::string_view body) const {
        const int socket = connect_socket();
        if (socket < 0) return std::unexpected("cannot connect to moto_server at " + endpoint());
        std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" +
                           "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                           std::string(extra_headers) +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                           "Connection: close\r\n\r\n" + std::string(body);
        bool sent = true;
        for (std::size_t done = 0; sent && done < text.size();) {
            const ssize_t wrote =
                ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            sent = wrote > 0;
            done += sent ? static_cast<std::size_t>(wrote) : 0;
        }
        std::string answer;
        char buffer[16384];
        for (ssize_t got; sent && (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(socket);
        const std::size_t head_end = answer.find("\r\n\r\n");
        if (!sent || !answer.starts_with("HTTP/1.") || head_end == std::string::npos) {
            return std::unexpected("moto_server gave no HTTP answer to " + std::string(method) +
                                   " " + std::string(target));
        }
        return RawResponse{std::atoi(answer.c_str() + 9), answer.substr(0, head_end),
                           answer.substr(head_end + 4)};
    }

  private:
    MotoServer(const std::string& program, int port) : port_(port) {
        const std::string port_text = std::to_string(port);
        std::vector<const char*> argv{program.c_str(),   "-H",   "127.0.0.1", "-p",
                                      port_text.c_str(), nullptr};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        running_ = pid_ > 0;
    }

    static std::expected<std::string, std::string> find_on_path(std::string_view name) {
        const char* path = std::getenv("PATH");
        std::string_view folders = path != nullptr ? path : "";
        while (!folders.empty()) {
            const std::size_t end = std::min(folders.find(':'), folders.size());
            const std::filesystem::path candidate =
                std::filesystem::path(folders.substr(0, end)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            folders.remove_prefix(std::min(end + 1, folders.size()));
        }
        return std::unexpected(
            "moto_server was not found on PATH (" + std::string(path != nullptr ? path : "") +
            "): the S3 integration tests run against it. Install moto with its server extra "
            "and put the folder holding moto_server on PATH (for pyenv: ~/.pyenv/shims).");
    }

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

    int connect_socket() const {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in address = loopback(port_);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return socket;
        }
        ::close(socket);
        return -1;
    }

    std::expected<void, std::string> wait_until_ready() {
        for (int waited = 0; waited < 600; ++waited) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                running_ = false;
                return std::unexpected("moto_server exited during start-up (status " +
                                       std::to_string(status) + ")");
            }
            if (const int socket = connect_socket(); socket >= 0) {
                ::close(socket);
                // Another program may hold the port moto_server could not take: only its own
                // answer counts as moto_server being up.
                const auto data = request("GET", "/moto-api/data.json", "", "");
                if (data && data->status == 200) return {};
                return std::unexpected("another program answers at " + endpoint());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::unexpected("moto_server did not answer within 30 s");
    }

    // moto routes a request by the service named in its credential scope; the IAM set-up
    // itself is not signed.
    std::expected<RawResponse, std::string> iam(const std::string& form) const {
        return request("POST", "/",
                       "Authorization: AWS4-HMAC-SHA256 "
                       "Credential=AKIASETUP/20260101/us-east-1/iam/aws4_request, "
                       "SignedHeaders=host, Signature=0\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\n",
                       form + "&Version=2010-05-08");
    }

    static std::expected<void, std::string> expect_ok(
        const std::expected<RawResponse, std::string>& response, std::string_view what) {
        if (!response) return std::unexpected(response.error());
        if (response->status != 200) {
            return std::unexpected(std::string(what) + " answered " + response->head);
        }
        return {};
    }

    static std::string between(const std::string& text, std::string_view open,
                               std::string_view close) {
        const std::size_t start = text.find(open);
        if (start == std::string::npos) return {};
        const std::size_t end = text.find(close, start);
        return text.substr(start + open.size(), end - start - open.size());
    }

    pid_t pid_ = -1;
    bool running_ = false;  // started and not yet reaped: only then may pid_ be signalled
    int port_ = 0;
};

}  // namespace velmora::s3::testing
