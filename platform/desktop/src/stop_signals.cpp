/*
 * Runs a private io_context on one thread; each handled signal arms the next wait, which keeps
 * run() from returning until the destructor stops it and joins.
 */
#include "stop_signals.hpp"

#include <csignal>

namespace velmora::desktop {

StopSignals::StopSignals(std::function<void(int)> heard)
    : signals_(io_, SIGINT, SIGTERM), heard_(std::move(heard)) {
    // The first wait must be pending before the thread starts, or run() would find no work and
    // return at once.
    wait();
    thread_ = std::thread([this] { io_.run(); });
}

StopSignals::~StopSignals() {
    io_.stop();
    thread_.join();
}

void StopSignals::wait() {
    signals_.async_wait([this](boost::system::error_code error, int number) {
        if (error) return;
        heard_(number);
        wait();
    });
}

}  // namespace velmora::desktop
