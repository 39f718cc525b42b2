#pragma once
// signed_in_client: the session's account-service client when the cloud session is signed in
// online, else null. The session lock is held only while the reference is taken.
//
// Threads: a task on the shared runtime.

#include <memory>
#include <velmora/app/app_state.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::shared_ptr<const cp_client::CpClient>> signed_in_client(
    app::AppState& state);

}  // namespace velmora::commands
