#pragma once
// sync_now: publishes a mounted cloud disk at once (name; always the cloud space). The session
// mutex is held only to look at the cloud part: without one "err.cloud.connettiti", while it
// works from its local cache (offline) "err.offline.sincronizza". The disk is then taken from the
// mounted-disks table under ("cloud", name), a disk whose drive is detached while its uploads go
// on included; one not there, a local disk of that name mounted or not, is answered with the
// plain text "Monta il disco cloud per sincronizzare.". The mount's publication (label and kind
// "sync": everything pending uploaded, then the state published and stored) runs on the blocking
// pool and is awaited.
//
// Failures of the publication: a copy still in progress "err.copia_in_corso.punto"; any other
// text, or the job's own failure, the session-expired rule over it. The disk stays mounted;
// what was uploaded stays uploaded. No operation is registered.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> sync_now(app::AppState& state,
                                                              boost::asio::any_io_executor pool,
                                                              std::string name);

// The row "sync_now" (name).
[[nodiscard]] CommandRow sync_now_row();

}  // namespace velmora::commands
