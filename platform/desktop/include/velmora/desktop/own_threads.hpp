#pragma once
// OwnThreads: where the long jobs run. Every job handed to its executor gets a new thread of its
// own, which ends with the job, so a job that takes minutes holds no thread that another job
// waits for; there is no limit on how many run at once. The executor is an Asio executor (it
// converts to any_io_executor) that never runs a job inside the call that hands it over.
//
// join() takes no job any more (a job handed over later is dropped unrun, as a stopped pool
// drops what it still holds) and waits for every running one to end; the destructor joins.
// Threads: any thread may hand over jobs and join; join must not be called from a job.
// A thread that cannot be started ends the process.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::desktop {

class OwnThreads : public boost::asio::execution_context {
  public:
    class executor_type {
      public:
        explicit executor_type(OwnThreads& threads) noexcept : threads_(&threads) {}

        [[nodiscard]] OwnThreads& query(boost::asio::execution::context_t) const noexcept {
            return *threads_;
        }
        static constexpr boost::asio::execution::blocking_t query(
            boost::asio::execution::blocking_t) noexcept {
            return boost::asio::execution::blocking.never;
        }
        [[nodiscard]] executor_type require(
            boost::asio::execution::blocking_t::never_t) const noexcept {
            return *this;
        }

        template <class Job>
        void execute(Job&& job) const {
            threads_->start(std::move_only_function<void()>(std::forward<Job>(job)));
        }

        bool operator==(const executor_type&) const noexcept = default;

      private:
        OwnThreads* threads_;
    };

    OwnThreads() = default;
    ~OwnThreads();
    OwnThreads(const OwnThreads&) = delete;
    OwnThreads& operator=(const OwnThreads&) = delete;

    [[nodiscard]] executor_type get_executor() noexcept { return executor_type(*this); }
    void join();

  private:
    void start(std::move_only_function<void()> job);
    // Joins the threads whose jobs have ended; the mutex is held.
    void reap_ended();

    std::mutex mutex_;
    bool closed_ = false;                                  // guarded by mutex_
    std::list<std::thread> running_;                       // guarded by mutex_
    std::vector<std::list<std::thread>::iterator> ended_;  // guarded by mutex_
};

}  // namespace velmora::desktop
