#pragma once
// The two shapes of the commands' jobs on the blocking pool (app::run_blocking). A job owns its
// inputs: the command moves them in and keeps nothing of them, and they are released when the
// job ends, whatever its outcome.
//
// run_direct_job: the job calls one synchronous operation and its JobResult comes back as it
// stands.
//
// run_runtime_job: the routine, a callable that gives a Task, runs to its end on a private
// runtime the given builder makes on the pool thread (app/private_runtime.hpp; the commands
// give the state's), dropped as soon as the routine has ended. Whatever the routine runs
// concurrently inside runs there, never on the shared runtime. When the runtime cannot be built
// its text (the system's) is the job's failure and the routine does not run.
//
// Either way the awaiting command gets one JobResult: the value, or a failure text that is the
// operation's own, the runtime's, or the job's (an exception escaping it gives
// app::job_fault_text, a job dropped unrun app::job_cancelled_text).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/private_runtime.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

using app::JobResult;

template <class T>
[[nodiscard]] JobResult<T> flatten_job_result(JobResult<JobResult<T>> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(*answer);
}

// Job: JobResult<T>().
template <class Job>
Task<typename std::invoke_result_t<Job&>> run_direct_job(boost::asio::any_io_executor pool,
                                                         Job job) {
    co_return flatten_job_result(co_await app::run_blocking(std::move(pool), std::move(job)));
}

template <class Routine>
using RoutineValue = typename std::invoke_result_t<Routine&>::value_type;

// On the calling thread: the routine's value, or the runtime's text; an exception escaping the
// routine is rethrown once the runtime is gone. A routine left waiting when its runtime ran out
// of work never ends: that is the cancelled text.
template <class Routine>
JobResult<RoutineValue<Routine>> run_on_private_runtime(const app::PrivateRuntimeBuilder& build,
                                                        Routine& routine) {
    auto runtime = build();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    std::optional<RoutineValue<Routine>> value;
    std::exception_ptr fault;
    boost::asio::co_spawn(
        **runtime, [&]() -> Task<void> { value.emplace(co_await routine()); },
        [&](std::exception_ptr escaped) { fault = std::move(escaped); });
    (*runtime)->run();
    runtime->reset();
    if (fault) std::rethrow_exception(fault);
    if (!value) return std::unexpected(app::job_cancelled_text());
    return std::move(*value);
}

// Routine: Task<T>().
template <class Routine>
Task<JobResult<RoutineValue<Routine>>> run_runtime_job(boost::asio::any_io_executor pool,
                                                       app::PrivateRuntimeBuilder build_runtime,
                                                       Routine routine) {
    auto job = [build_runtime = std::move(build_runtime), routine = std::move(routine)]() mutable {
        return run_on_private_runtime(build_runtime, routine);
    };
    co_return flatten_job_result(co_await app::run_blocking(std::move(pool), std::move(job)));
}

}  // namespace velmora::commands
