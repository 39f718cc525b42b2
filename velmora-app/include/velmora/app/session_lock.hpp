#pragma once
// The session lock: a request sets lock_requested and starts the lock task on the shared runtime
// without waiting. The task waits while copies are being written to a mounted disk (looking
// again every 2 s on the state's shell clock), then consumes the request with an atomic exchange,
// so several requests lock once, and a request cleared meanwhile (the window was shown) locks
// nothing. It signs out and sends "sessione-bloccata"; when the unmounts failed the keys are
// gone all the same, so the event still goes and "chiusura.blocco fallito (…)" is logged.
//
// ShellPorts is what the shell's background tasks need of the desktop framework: the event
// sender, the shared runtime and the blocking pool; shell_ports takes them from the running app.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

struct ShellPorts {
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    boost::asio::any_io_executor runtime;
    boost::asio::any_io_executor blocking_pool;
};

[[nodiscard]] ShellPorts shell_ports(desktop::App& app);

void request_session_lock(std::shared_ptr<AppState> state, ShellPorts ports);
// Nothing without the application state.
void request_session_lock(desktop::App& app);

[[nodiscard]] Task<void> session_lock_task(std::shared_ptr<AppState> state, ShellPorts ports);

}  // namespace velmora::app
