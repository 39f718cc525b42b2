#pragma once
// Unlinking takes this computer's trust with it. revoke_this_device: when this computer holds a
// trusted-device record for the account, the service is asked, over the session's client, for
// its trusted computers and to revoke the one it marks as the asking session's own; the record
// is then deleted whatever the answer, so that the next link asks for a second factor again.
// The service has kRevokeDeadline in all; without a client, past the deadline, or refused, the
// record still goes and a line of the log says that the service was not told. Never fails.

#include <chrono>
#include <memory>
#include <string>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::chrono::seconds kRevokeDeadline{3};

Task<void> revoke_this_device(std::shared_ptr<const cp_client::CpClient> client, std::string email);

}  // namespace velmora::commands
