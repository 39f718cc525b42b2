#pragma once
// run_blocking: hands one job to the blocking pool and awaits its result without holding a
// thread of the shared runtime. The job owns its inputs and runs once on a pool thread; they are
// released when it ends, whatever the outcome. The awaiting task resumes on its own executor.
//
// The job's failures as the awaiting command sees them: an exception escaping the job gives
// "lavoro terminato da un errore: " + its message ("lavoro terminato da un errore sconosciuto"
// when it is no std::exception), and a job dropped before it ran (the pool stopped) gives
// "lavoro annullato". A job that returns gives its value unchanged.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <velmora/types/task.hpp>

namespace velmora::app {

template <class T>
using JobResult = std::expected<T, std::string>;

[[nodiscard]] std::string job_fault_text(std::exception_ptr fault);
[[nodiscard]] std::string job_cancelled_text();

namespace detail {

// The job on the pool together with the awaiting task's completion, which it fires exactly once:
// with the job's outcome when it runs, or with the cancelled text when it is dropped unrun.
template <class Job, class Handler>
class OneShotJob {
  public:
    using Value = std::invoke_result_t<Job&>;

    OneShotJob(Job job, Handler handler)
        : job_(std::move(job)),
          handler_(std::move(handler)),
          awaiter_(boost::asio::prefer(boost::asio::get_associated_executor(*handler_),
                                       boost::asio::execution::outstanding_work.tracked)) {}
    // A moved-from job is empty: only the last holder fires the completion.
    OneShotJob(OneShotJob&& other) noexcept
        : job_(std::exchange(other.job_, std::nullopt)),
          handler_(std::exchange(other.handler_, std::nullopt)),
          awaiter_(other.awaiter_) {}
    OneShotJob& operator=(OneShotJob&&) = delete;
    ~OneShotJob() {
        if (handler_) complete(std::unexpected(job_cancelled_text()));
    }

    void operator()() {
        JobResult<Value> outcome = run();
        job_.reset();
        complete(std::move(outcome));
    }

  private:
    JobResult<Value> run() {
        try {
            return (*job_)();
        } catch (...) {
            return std::unexpected(job_fault_text(std::current_exception()));
        }
    }

    void complete(JobResult<Value> outcome) {
        Handler handler = std::move(*handler_);
        handler_.reset();
        boost::asio::post(awaiter_,
                          [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                              std::move(handler)(std::move(outcome));
                          });
    }

    std::optional<Job> job_;
    std::optional<Handler> handler_;  // empty once fired
    boost::asio::any_io_executor awaiter_;
};

}  // namespace detail

template <class Job>
Task<JobResult<std::invoke_result_t<Job&>>> run_blocking(boost::asio::any_io_executor pool,
                                                         Job job) {
    using Value = std::invoke_result_t<Job&>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(JobResult<Value>)>(
        [pool](auto handler, Job owned) {
            boost::asio::post(pool, detail::OneShotJob<Job, decltype(handler)>(std::move(owned),
                                                                               std::move(handler)));
        },
        boost::asio::use_awaitable, std::move(job));
}

}  // namespace velmora::app
