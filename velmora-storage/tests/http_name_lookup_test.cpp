// A request whose host name the system is still looking up when its time-out comes ends then,
// not when the lookup does. The test runs itself again in a mount namespace of its own, where
// resolv.conf names a local name server that keeps its answer until the request has ended: it
// needs root and the unshare and mount programs, and is skipped without them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/types/child_process.hpp>

namespace velmora::storage::http_name_lookup_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInnerRun = "VELMORA_SLOW_NAME_SERVER_RUN";
constexpr const char* kServerAddress = "127.84.17.53";

// A name server on port 53 that waits up to ten seconds for one query and answers it "no such
// name" only once released, or after ten seconds, well within the resolver's own time-out.
class HeldNameServer {
  public:
    HeldNameServer() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
        const timeval wait_for_query{.tv_sec = 10, .tv_usec = 0};
        bound_ = socket_ >= 0 &&
                 ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait_for_query,
                              sizeof wait_for_query) == 0;
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~HeldNameServer() {
        release();
        if (thread_.joinable()) thread_.join();
        if (socket_ >= 0) ::close(socket_);
    }

    [[nodiscard]] bool bound() const { return bound_; }
    [[nodiscard]] bool asked() const { return asked_; }
    [[nodiscard]] bool answered() const { return answered_; }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_changed_.notify_all();
    }

  private:
    void serve() {
        unsigned char query[512];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t got = ::recvfrom(socket_, query, sizeof query, 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 12) return;
        asked_ = true;
        {
            std::unique_lock lock(mutex_);
            released_changed_.wait_for(lock, 10s, [this] { return released_; });
        }
        query[2] = 0x81;  // a reply, recursion asked for
        query[3] = 0x83;  // recursion available, no such name
        for (int i = 6; i < 12; ++i) query[i] = 0;  // no answer, authority or extra records
        answered_ = true;
        ::sendto(socket_, query, static_cast<std::size_t>(got), 0,
                 reinterpret_cast<sockaddr*>(&from), from_length);
    }

    int socket_;
    bool bound_ = false;
    std::atomic<bool> asked_ = false;
    std::atomic<bool> answered_ = false;
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;  // guarded by mutex_
    std::thread thread_;
};

// The test's body, in the namespace where the held server is the only name server.
void time_out_during_the_lookup() {
    HeldNameServer server;
    ASSERT_TRUE(server.bound()) << "port 53 on " << kServerAddress;
    const HttpClient client = *HttpClient::create({2s, 2s, std::nullopt});
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = "http://velmora-lookup.invalid/";
    const HttpResult result = testing::run_task(client.send(request));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(server.asked());
    EXPECT_FALSE(server.answered()) << "the request waited for the name server's answer";
}

// Whether this process may put `file` in place of resolv.conf in a mount namespace of its own
// (root with the right to make one, and the unshare and mount programs).
bool can_replace_resolv_conf(const std::string& file) {
    if (::geteuid() != 0) return false;
    const std::string probe =
        "unshare -m sh -c 'mount --bind \"$1\" /etc/resolv.conf' sh '" + file + "' 2>/dev/null";
    return std::system(probe.c_str()) == 0;
}

TEST(HttpNameLookupTest, ATimeOutDuringTheLookupEndsTheRequestThen) {
    if (std::getenv(kInnerRun) != nullptr) {
        time_out_during_the_lookup();
        return;
    }
    const testing::TempFolder folder;
    std::string resolv_conf = (folder.path() / "resolv.conf").string();
    std::ofstream(resolv_conf) << "nameserver " << kServerAddress
                               << "\noptions timeout:30 attempts:1\n";
    if (!can_replace_resolv_conf(resolv_conf)) {
        GTEST_SKIP() << "needs root, unshare and mount for a name server of its own";
    }
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        "--gtest_filter=HttpNameLookupTest.ATimeOutDuringTheLookupEndsTheRequestThen";
    // sh -c SCRIPT NAME ARGS: the script sees the file as $1, this program as $2, the filter as $3.
    std::string words[] = {"unshare", "-m", "sh", "-c",
                           R"(mount --bind "$1" /etc/resolv.conf && exec "$2" "$3")",
                           "sh", resolv_conf, self, filter};
    char* argv[std::size(words) + 1] = {};
    for (std::size_t i = 0; i < std::size(words); ++i) argv[i] = words[i].data();

    testing::ScopedEnv env;
    env.set(kInnerRun, "1");
    // The shard this run belongs to must not leave the one test out of the run inside.
    env.set("GTEST_TOTAL_SHARDS", std::nullopt);
    env.set("GTEST_SHARD_INDEX", std::nullopt);
    const auto started = types::start_program(argv);
    ASSERT_TRUE(started.has_value()) << "unshare: errno " << started.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run in its own namespace failed (its output is above)";
}

}  // namespace
}  // namespace velmora::storage::http_name_lookup_test
