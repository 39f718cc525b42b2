/*
 * Checks that of several starts sharing a folder one becomes the listener and the others hand it
 * their arguments and working folder over a Unix socket kept there. The fixture puts a listener on
 * a thread pool, through claim() or listen_as(), and messages reach it from another claim, from
 * hand_over() or as raw bytes. The recording handler stores a message under a mutex before
 * acknowledging it, so a sender that has been acknowledged can look in received() at once. The
 * last test repeats the hand-over with two whole Builder runs instead of the fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <boost/asio/thread_pool.hpp>
#include <cstring>
#include <mutex>
#include <thread>
#include <velmora/desktop/single_instance.hpp>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::single_instance_test {
namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() {
        // mkdtemp overwrites the X's in place, hence a mutable string. It creates the folder with
        // mode 0700, which the claims need, since a folder open to others is refused.
        std::string pattern = std::filesystem::temp_directory_path() / "velmora-instance-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
    }
    ~SingleInstanceTest() override {
        // The order matters: handlers run on pool threads and use mutex_ and received_ through
        // `this`, so the threads must have ended before any member goes. The members declared
        // after pool_ would otherwise be destroyed before the pool's own destructor joined its
        // threads.
        pool_.stop();
        pool_.join();
        listeners_.clear();
        std::filesystem::remove_all(folder_);
    }

    // A handler that keeps what it gets and acknowledges it.
    InstanceHandler recording() {
        return [this](InstanceMessage message, std::function<void()> acknowledge) {
            {
                const std::lock_guard lock(mutex_);
                received_.push_back(std::move(message));
            }
            // Called after the message is stored, as the acknowledgement lets the sender go on and
            // the test may then read received() immediately. The lock is released first, so the
            // acknowledgement does not run under it.
            acknowledge();
        };
    }
    // Gives back a copy made under the lock, so a test can compare it while pool threads go on
    // adding.
    std::vector<InstanceMessage> received() {
        const std::lock_guard lock(mutex_);
        return received_;
    }

    std::expected<InstanceClaim, DesktopError> claim(const InstanceMessage& own) {
        return claim_single_instance(folder_, own, pool_.get_executor(), recording());
    }
    // Moves a listener out of the claim into the fixture; the claim then still holds the listener
    // alternative, but with a null pointer. A HandedOver claim is left as it is.
    void keep(InstanceClaim& claim) {
        if (auto* listener = std::get_if<std::unique_ptr<InstanceListener>>(&claim))
            listeners_.push_back(std::move(*listener));
    }

    // A listener that hears only peers of `owner`, holding the folder's lock itself.
    void listen_as(uid_t owner) {
        // Going straight to listen() lets a test choose the uid that peers are matched against,
        // which claim() has no parameter for.
        const int lock = ::open((folder_ / kInstanceLockName).c_str(), O_RDWR | O_CREAT, 0600);
        auto listener =
            InstanceListener::listen(pool_.get_executor(), folder_, lock, recording(), owner);
        // A failed assertion here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(listener) << listener.error().message;
        listeners_.push_back(std::move(*listener));
    }

    // Sends raw bytes to the socket and gives back what came before the listener closed.
    std::string raw_exchange(const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed because the memcpy below leaves out the terminating null: the byte after the path
        // is already 0. The path has to be shorter than sun_path for that to hold.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_ / kInstanceSocketName;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        // Keeps a listener that never closes from hanging the test: recv gives 0 on a close and -1
        // after five silent seconds, and either ends the loop with whatever was collected.
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        std::string answer;
        char byte = 0;
        while (::recv(fd, &byte, 1, 0) == 1) answer.push_back(byte);
        ::close(fd);
        return answer;
    }

    // Private to one test, so its lock and socket never meet those of another test.
    std::filesystem::path folder_;
    boost::asio::thread_pool pool_{2};
    std::vector<std::unique_ptr<InstanceListener>> listeners_;
    std::mutex mutex_;
    std::vector<InstanceMessage> received_;
};

// The space and the non-ASCII letter show that arguments arrive unsplit and with their bytes
// unchanged.
const InstanceMessage kSecond{{"/usr/bin/velmora", "--importa", "/tmp/è un pacchetto.velmora"},
                              "/home/utente"};

// Puts the body's length before it as four bytes, highest first; each cast keeps the low byte of
// the shifted value. A body of 300 bytes (0x12C) gets the prefix 00 00 01 2C, an empty one four
// zero bytes.
std::string framed(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)} +
           body;
}

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsAndFolderToTheFirst) {
    auto first = claim({{"velmora"}, "/"});
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*first));
    // Owned by the fixture from here on, so it is destroyed after the pool has stopped and not at
    // the end of the test body, with pool threads still running.
    keep(*first);

    auto second = claim(kSecond);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    // The claim returns only once acknowledged, so the message is there already.
    EXPECT_EQ(received(), std::vector<InstanceMessage>{kSecond});
}

TEST_F(SingleInstanceTest, StartsAtTheSameMomentLeaveOnePrimary) {
    constexpr int kStarts = 4;
    // Holds each thread until all four have arrived, so that the claims really compete rather than
    // run one after another.
    std::barrier together(kStarts);
    // Sized up front, with one slot per thread: nothing reallocates while they write, no two write
    // the same slot, and the joins make the results visible here. The optional stands for a start
    // that has no result yet.
    std::vector<std::optional<std::expected<InstanceClaim, DesktopError>>> claims(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.emplace_back([&, i] {
            together.arrive_and_wait();
            claims[i].emplace(claim({{"velmora", std::to_string(i)}, "/"}));
        });
    }
    for (auto& start : starts) start.join();
    int primaries = 0;
    // Listeners stay in their slots until every thread has joined, so a losing start never finds
    // the winner's listener already moved or gone.
    for (auto& started : claims) {
        auto& claimed = started.value();
        ASSERT_TRUE(claimed) << claimed.error().message;
        if (std::holds_alternative<std::unique_ptr<InstanceListener>>(*claimed)) ++primaries;
        keep(*claimed);
    }
    EXPECT_EQ(primaries, 1);
    // Four starts with one primary leave three messages, each stored before the claim that sent it
    // returned.
    EXPECT_EQ(received().size(), std::size_t{kStarts - 1});
}

TEST_F(SingleInstanceTest, AStaleSocketOfAnEarlierRunIsReplaced) {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ / kInstanceSocketName;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // bind creates the socket file and closing the descriptor does not remove it. What remains is
    // a path that exists but has nobody listening behind it, as after a process that ended without
    // cleaning up.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);

    auto first = claim({{"velmora"}, "/"});
    ASSERT_TRUE(first) << first.error().message;
    keep(*first);
    EXPECT_TRUE(hand_over(folder_, kSecond));
    EXPECT_EQ(received(), std::vector<InstanceMessage>{kSecond});
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsClosedUnanswered) {
    // Any uid but our own will do: with an effective uid of 1000 the listener hears only 1001, so
    // this process itself plays the foreign peer without changing user.
    listen_as(::geteuid() + 1);
    const auto handed = hand_over(folder_, kSecond);
    EXPECT_FALSE(handed);
    EXPECT_TRUE(received().empty());
}

TEST_F(SingleInstanceTest, MessagesOverTheCapOrOfAnotherShapeAreClosedUnanswered) {
    listen_as(::geteuid());
    const std::string over_cap = framed(std::string(kMaxInstanceMessageBytes + 1, ' '));
    // In turn: a length over the cap with its body cut off after one byte, an empty body, text
    // that is not JSON, arguments that are not an array, an argument that is not a string, and a
    // missing folder.
    const std::string cases[] = {
        over_cap.substr(0, 4) + "{",  // the length alone refuses it
        framed(""),
        framed("non json"),
        framed(R"({"args": "velmora", "folder": "/"})"),
        framed(R"({"args": ["velmora", 3], "folder": "/"})"),
        framed(R"({"args": ["velmora"]})"),
    };
    // The failure text skips the four length bytes, which each case has, and shows the body alone.
    for (const std::string& bytes : cases) EXPECT_EQ(raw_exchange(bytes), "") << bytes.substr(4);
    EXPECT_TRUE(received().empty());
    // The listener still hears a sound message afterwards.
    EXPECT_EQ(raw_exchange(framed(R"({"args": ["velmora"], "folder": "/"})")), "\x01");
}

// A later start that gave up stops reading: the acknowledgement the listener then sends fails,
// and the request must be dropped, not handled.
TEST_F(SingleInstanceTest, ARequestWhoseAcknowledgementCannotArriveIsDropped) {
    listen_as(::geteuid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ / kInstanceSocketName;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Done before the message is sent; otherwise the listener might acknowledge while this end
    // could still read, and the request would rightly be handled.
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    const std::string message = framed(R"({"args": ["velmora", "--importa", "x"], "folder": "/"})");
    ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    // Both directions are shut once the listener has let the connection go.
    pollfd hang_up{fd, 0, 0};
    // No events are requested because poll reports POLLHUP regardless. A result of 0 would mean
    // that five seconds passed without a hang-up.
    EXPECT_EQ(::poll(&hang_up, 1, 5000), 1);
    EXPECT_TRUE(hang_up.revents & POLLHUP);
    ::close(fd);
    // Means something only after the wait above: earlier, the list could be empty just because the
    // listener had not got to the message.
    EXPECT_TRUE(received().empty());

    EXPECT_TRUE(hand_over(folder_, kSecond));
    EXPECT_EQ(received(), std::vector<InstanceMessage>{kSecond});
}

TEST_F(SingleInstanceTest, ArgumentsTooLongForOneMessageAreAnErrorBeforeAnythingIsSent) {
    listen_as(::geteuid());
    // The last argument alone is as long as the whole cap, so the other arguments and the JSON
    // around them push the message over it.
    const InstanceMessage long_one{
        {"velmora", "--importa", std::string(kMaxInstanceMessageBytes, 'a')}, "/"};
    const auto handed = hand_over(folder_, long_one);
    ASSERT_FALSE(handed);
    // A position of 0 means the error begins with this text; the rest of the message is left open.
    EXPECT_EQ(handed.error().message.find("istanza unica: argomenti troppo lunghi ("), 0U)
        << handed.error().message;
    EXPECT_TRUE(received().empty());
}

TEST_F(SingleInstanceTest, AFolderOthersCanReachIsRefused) {
    ::chmod(folder_.c_str(), 0755);
    // 0755 lets group and others into the folder, which is enough for the refusal although the
    // owner is unchanged.
    const auto claimed = claim({{"velmora"}, "/"});
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("non privata"), std::string::npos);
}

TEST_F(SingleInstanceTest, AFolderTooDeepForASocketAddressIsAnError) {
    // 120 characters exceed the 108 bytes Linux gives a socket path, however short the temporary
    // folder's own path is, yet stay within the usual 255-byte limit for one name, so the folder
    // can be created. Its mode is set to 0700 so that privacy is not what fails.
    const auto deep = folder_ / std::string(120, 'd');
    std::filesystem::create_directory(deep);
    ::chmod(deep.c_str(), 0700);
    const auto claimed =
        claim_single_instance(deep, {{"velmora"}, "/"}, pool_.get_executor(), recording());
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("percorso troppo lungo"), std::string::npos);
}

TEST(SingleInstanceRunTest, ALaterRunHandsOverAndTheFirstGetsItOnItsMainThread) {
    // Declared before the running app and so destroyed after it: the handler refers to both for as
    // long as the app runs.
    std::mutex mutex;
    std::vector<std::string> seen;
    Builder first;
    first.single_instance(
        [&](App& app, std::vector<std::string> args, std::filesystem::path folder) {
            const std::lock_guard lock(mutex);
            // at(1) needs an argument after the program name, which the later run supplies. A call
            // off the main thread would add a suffix and fail the comparison at the end.
            seen.push_back(args.at(1) + " " + folder.string() +
                           (app.on_main_thread() ? "" : " (not main)"));
        });
    testing::RunningApp running(std::move(first));
    const auto runtime = running.launch_file().parent_path();
    const auto launch_page = std::filesystem::last_write_time(running.launch_file());

    Builder later;
    bool setup_ran = false;
    later.single_instance([](App&, std::vector<std::string>, std::filesystem::path) {})
        .setup([&](App&) -> std::expected<void, DesktopError> {
            setup_ran = true;
            return {};
        });
    RunOptions options;
    // Sharing the first run's folder is what makes the later run find it.
    options.runtime_folder = runtime;
    options.open_pages = false;
    options.arguments = {"velmora", "--versioni"};
    const auto ended = later.run(testing::test_context(), options);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(*ended, 0);
    // The later run ends with 0 before its setup step, so a start that hands over builds nothing
    // of its own.
    EXPECT_FALSE(setup_ran);
    // The first run's launch file is left as it was.
    EXPECT_EQ(std::filesystem::last_write_time(running.launch_file()), launch_page);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(seen,
              std::vector<std::string>{"--versioni " + std::filesystem::current_path().string()});
}

}  // namespace
}  // namespace velmora::desktop::single_instance_test
