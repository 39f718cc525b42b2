#pragma once
// StopSignals: SIGINT and SIGTERM for one run, heard on a thread of their own for as long as the
// object lives, so that a signal is answered while the main loop is busy or the run is already
// ending. Each signal calls `heard` on that thread with its number; what it does is the run's
// (app_core.cpp). Destroying the object gives both signals back their default action.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <functional>
#include <thread>

namespace velmora::desktop {

class StopSignals {
  public:
    explicit StopSignals(std::function<void(int)> heard);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void wait();

    boost::asio::io_context io_;
    boost::asio::signal_set signals_;
    std::function<void(int)> heard_;
    std::thread thread_;
};

}  // namespace velmora::desktop
