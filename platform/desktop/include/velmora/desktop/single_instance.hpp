#pragma once
// Single instance: one run of the program per user. The first start takes an exclusive flock on
// "velmora.lock" in the runtime folder, keeps it for its whole run and listens on "velmora.sock"
// beside it (a socket left by an earlier run is replaced: whoever holds the lock owns the name).
// A later start finds the lock taken, connects, sends its argument list and working folder as
// one message, waits for the acknowledgement and is done.
//
// A message is a 4-byte big-endian length followed by that many bytes of JSON
// {"args": [texts], "folder": text}; the acknowledgement is the one byte 1, sent as soon as the
// message is read. The listener hands the message to its handler only once the acknowledgement
// is through, and closes the connection once the handler has acknowledged it; the later start
// waits for that close. A later start that waits 30 s in vain stops reading before it gives up,
// so a late acknowledgement fails and the request is dropped unhandled: a start that reports a
// failure leaves nothing to be carried out. A message over kMaxInstanceMessageBytes is refused
// before anything is sent. The listener takes only a peer of its owner's uid (SO_PEERCRED) and a
// message of at most kMaxInstanceMessageBytes that reads as above; any other connection is
// closed unanswered.
//
// The runtime folder must be a folder of this user's own with no access for anyone else; the
// claim refuses any other. Failures are DesktopError values with the system's reason.
//
// Threads: the listener runs its sockets on the executor it is given and calls the handler there;
// acknowledge may be called from any thread. Destroying the listener (after its executor has
// stopped) closes the socket, removes its name and releases the lock.

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::desktop {

inline constexpr std::uint32_t kMaxInstanceMessageBytes = 64 * 1024;
inline constexpr const char* kInstanceLockName = "velmora.lock";
inline constexpr const char* kInstanceSocketName = "velmora.sock";

struct InstanceMessage {
    std::vector<std::string> arguments;  // the program path first
    std::filesystem::path folder;        // where the later start was made

    bool operator==(const InstanceMessage&) const = default;
};

using InstanceHandler =
    std::function<void(InstanceMessage message, std::function<void()> acknowledge)>;

// The first start's hold on the instance: the lock and the listening socket.
class InstanceListener {
  public:
    // Listens on the socket of `folder`, whose lock the caller holds through `lock_fd` (taken
    // over here). Only peers of `owner` are heard.
    [[nodiscard]] static std::expected<std::unique_ptr<InstanceListener>, DesktopError> listen(
        boost::asio::any_io_executor executor, const std::filesystem::path& folder, int lock_fd,
        InstanceHandler handler, uid_t owner);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

  private:
    class Acceptor;

    InstanceListener(std::shared_ptr<Acceptor> acceptor, std::filesystem::path socket_path,
                     int lock_fd);

    std::shared_ptr<Acceptor> acceptor_;
    std::filesystem::path socket_path_;
    int lock_fd_;
};

// Another run holds the instance and has acknowledged this start's message.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

// The first start of the folder gets the listener; a later one hands `own` over. While the
// holder of the lock is not yet listening the claim tries again, for up to ten seconds.
[[nodiscard]] std::expected<InstanceClaim, DesktopError> claim_single_instance(
    const std::filesystem::path& folder, const InstanceMessage& own,
    boost::asio::any_io_executor executor, InstanceHandler handler);

// Sends `message` to the listener of `folder` and waits until it has been handled.
[[nodiscard]] std::expected<void, DesktopError> hand_over(const std::filesystem::path& folder,
                                                          const InstanceMessage& message);

// The argument list this process was started with, the program path first.
[[nodiscard]] std::vector<std::string> process_arguments();

}  // namespace velmora::desktop
