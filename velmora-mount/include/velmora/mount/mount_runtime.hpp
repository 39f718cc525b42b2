#pragma once
// The mount's task runtime and the bridge into it.
//
// mount_runtime: one Asio runtime for the whole process, with a worker thread for every two
// cores the process may run on (at least two), built on first use; if it cannot be built the
// process ends with "runtime del mount" and the cause. The asynchronous file-system operations of
// every drive, the drains' upload passes and the stores of sealed disk states run there.
//
// run_on_mount_runtime: how synchronous code (the drive's callback threads, a disk's worker
// thread, command services) runs one such operation to completion: the operation runs on the
// mount runtime while the calling thread waits, and its result comes back unchanged. A thread
// of another runtime may wait here too; only the mount runtime's own threads may not (the
// operation could need the very thread that waits), which is asserted. An exception escaping
// the operation is rethrown to the caller. Given `meanwhile`, the waiting thread calls it every
// `period` until the operation ends, so that a long operation does not hold up the caller's own
// duties (a worker's saves).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <velmora/types/task.hpp>

namespace velmora::mount {

inline constexpr int kMinMountRuntimeThreads = 2;

[[nodiscard]] boost::asio::io_context& mount_runtime();

template <class T>
T run_on_mount_runtime(Task<T> operation, std::chrono::milliseconds period = {},
                       const std::function<void()>& meanwhile = {}) {
    boost::asio::io_context& runtime = mount_runtime();
    assert(!runtime.get_executor().running_in_this_thread());
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    boost::asio::co_spawn(
        runtime,
        [&]() -> Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(operation));
            }
        },
        [&](std::exception_ptr escaped) {
            std::lock_guard lock(mutex);
            failure = escaped;
            done = true;
            finished.notify_one();
        });
    std::unique_lock lock(mutex);
    if (!meanwhile) finished.wait(lock, [&] { return done; });
    while (!done) {
        if (finished.wait_for(lock, period, [&] { return done; })) break;
        lock.unlock();
        meanwhile();
        lock.lock();
    }
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velmora::mount
