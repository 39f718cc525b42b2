#pragma once
// run_task: drives one Task to completion on a fresh io_context on the calling thread and
// returns its value, for tests that have no task runtime of their own. An exception escaping
// the task is rethrown to the caller.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <velmora/types/task.hpp>

namespace velmora::storage::testing {

template <class T>
T run_task(Task<T> task) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(
        io, [&]() -> Task<void> { result.emplace(co_await std::move(task)); },
        [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });
    io.run();
    return std::move(*result);
}

}  // namespace velmora::storage::testing
