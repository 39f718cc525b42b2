#pragma once
// The "logout" command: signs out (sign_out.hpp) unless a copy is being written to a mounted
// disk, since unmounting then would cut the file in transit. The refusal is the
// "err.disco.in_uso" error naming the files being written, with the action "azione.bloccare",
// and changes nothing; `force` signs out all the same. Its other failure is the text of a failed
// unmount batch, after the session was cleared. Answers only once every disk is unmounted.
//
// The check and the sign-out each take the mounts table alone: a copy that starts in between
// meets the unmount's drain.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

[[nodiscard]] Task<std::expected<void, std::string>> logout(
    std::shared_ptr<AppState> state, bool force, boost::asio::any_io_executor blocking_pool);

}  // namespace velmora::app
