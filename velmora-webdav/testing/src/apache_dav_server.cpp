#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <velmora/storage/testing/free_port.hpp>
#include <velmora/webdav/testing/apache_dav_server.hpp>

namespace velmora::webdav::testing {

namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kPasswordTool = "/usr/bin/htpasswd";
constexpr const char* kModules = "/usr/lib/apache2/modules";
constexpr std::chrono::seconds kStartLimit{15};
constexpr std::chrono::seconds kStopLimit{10};
constexpr int kStartAttempts = 3;

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool port_answers(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program to its end with its output in log; true when it exited with 0.
bool run_program(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string configuration(const std::filesystem::path& root, unsigned short port) {
    const std::string identity = ::geteuid() == 0 ? "User www-data\nGroup www-data\n" : "";
    return fmt::format(
        R"(ServerRoot "{root}"
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authn_core_module {modules}/mod_authn_core.so
LoadModule authn_file_module {modules}/mod_authn_file.so
LoadModule auth_basic_module {modules}/mod_auth_basic.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_user_module {modules}/mod_authz_user.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule dav_module {modules}/mod_dav.so
LoadModule dav_fs_module {modules}/mod_dav_fs.so
{identity}PidFile "{root}/run/httpd.pid"
DefaultRuntimeDir "{root}/run"
ErrorLog "{root}/run/error.log"
LogLevel warn
KeepAlive On
MaxKeepAliveRequests 0
DavLockDB "{root}/run/davlock"
DocumentRoot "{root}/www"
Alias /dav "{root}/dav"
<Directory "{root}/dav">
  Dav On
  AuthType Basic
  AuthName "velmora"
  AuthUserFile "{root}/users"
  Require valid-user
</Directory>
)",
        fmt::arg("root", root.string()), fmt::arg("port", port), fmt::arg("modules", kModules),
        fmt::arg("identity", identity));
}

}  // namespace

std::expected<std::unique_ptr<ApacheDavServer>, std::string> ApacheDavServer::start(
    const std::string& username, const std::string& password) {
    if (::access(kApache, X_OK) != 0 || ::access(kPasswordTool, X_OK) != 0) {
        return std::unexpected("apache2 o htpasswd mancante (pacchetto apache2)");
    }
    std::string failure;
    // Another process may take the free port before the server binds it: then a new one.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        std::unique_ptr<ApacheDavServer> server(new ApacheDavServer());
        if (server->root_.path().empty()) return std::unexpected("cartella temporanea non creata");
        std::expected<void, std::string> started = server->write_files(username, password);
        if (started) started = server->launch();
        if (started) started = server->await_port();
        if (started) return server;
        failure = started.error();
    }
    return std::unexpected(failure);
}

std::expected<void, std::string> ApacheDavServer::write_files(const std::string& username,
                                                              const std::string& password) {
    const std::filesystem::path& root = root_.path();
    // The server's own user must reach the root and write into the data and run folders.
    ::chmod(root.c_str(), 0755);
    for (const char* folder : {"dav", "run", "www"}) {
        std::filesystem::create_directory(root / folder);
        ::chmod((root / folder).c_str(), 0777);
    }
    // MD5 (apr1) hashes: checked on every request, so a cheap hash keeps requests fast.
    if (!run_program(
            {kPasswordTool, "-c", "-b", "-m", (root / "users").string(), username, password},
            root / "run" / "htpasswd.log")) {
        return std::unexpected("htpasswd non riuscito: " +
                               read_file(root / "run" / "htpasswd.log"));
    }
    ::chmod((root / "users").c_str(), 0644);
    port_ = storage::testing::free_port();
    if (port_ == 0) return std::unexpected("nessuna porta libera");
    std::ofstream(root / "httpd.conf") << configuration(root, port_);
    return {};
}

std::expected<void, std::string> ApacheDavServer::launch() {
    const std::string config = (root_.path() / "httpd.conf").string();
    const std::string log = (root_.path() / "run" / "console.log").string();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execl(kApache, kApache, "-f", config.c_str(), "-DFOREGROUND",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out);
    if (pid_ < 0) return std::unexpected("fork non riuscito");
    return {};
}

std::expected<void, std::string> ApacheDavServer::await_port() {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return std::unexpected(
                "apache2 terminato all'avvio: " + read_file(root_.path() / "run" / "console.log") +
                read_file(root_.path() / "run" / "error.log"));
        }
        if (port_answers(port_)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("apache2 non risponde sulla porta " + std::to_string(port_));
}

void ApacheDavServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

ApacheDavServer::~ApacheDavServer() {
    stop();
}

std::string ApacheDavServer::url() const {
    return fmt::format("http://127.0.0.1:{}/dav/", port_);
}

std::filesystem::path ApacheDavServer::data_folder() const {
    return root_.path() / "dav";
}

}  // namespace velmora::webdav::testing
