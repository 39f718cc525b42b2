#pragma once
// Signing out: the keys of the signed-in user leave memory and every disk is unmounted.
//
// take_all_mounts empties the mounts table under its lock and hands back what it held; releasing
// a handle runs its full unmount. sign_out holds the session only while it clears the space, the
// user key, the cloud session, the three provider tokens and the linked storages' credentials,
// and then unmounts every drive (release_mounts). The keys are gone whatever the unmounts do:
// its only failure is the unmount work ending abnormally, given as that work's error text.
//
// forget_signed_in_user is what every lock drops (sign-out, the session lock, the suspend
// lock): the space, the user key, the cloud session, the provider tokens, the linked
// storages and the storages-usage answer. Its caller holds the session mutex.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

[[nodiscard]] std::vector<std::shared_ptr<mount::MountHandle>> take_all_mounts(AppState& state);
// The handles of the cloud disks' drives and views only.
[[nodiscard]] std::vector<std::shared_ptr<mount::MountHandle>> take_cloud_mounts(AppState& state);

// Unmounts the taken handles on the blocking pool, waiting up to 30 s for any other holder of
// one (a command in flight) to let it go, so that the answer comes once the drives are gone.
[[nodiscard]] Task<std::expected<void, std::string>> release_mounts(
    boost::asio::any_io_executor blocking_pool,
    std::vector<std::shared_ptr<mount::MountHandle>> mounts);

void forget_signed_in_user(AppState& state);

[[nodiscard]] Task<std::expected<void, std::string>> sign_out(
    std::shared_ptr<AppState> state, boost::asio::any_io_executor blocking_pool);

}  // namespace velmora::app
