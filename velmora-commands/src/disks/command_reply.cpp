/*
 * Answers a command from its outcome: null on success, the error text on failure.
 */
#include <velmora/commands/disks/command_reply.hpp>

namespace velmora::commands {

void reply_outcome(desktop::Reply& reply, const std::expected<void, std::string>& outcome) {
    if (outcome) {
        reply.succeed(nullptr);
    } else {
        reply.fail(outcome.error());
    }
}

}  // namespace velmora::commands
