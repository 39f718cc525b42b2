#pragma once
// Runs an operation of this library to its end on the calling thread, which sleeps while the
// operation waits: for a drive's callback thread, sooner than a hop onto the task runtime and
// back. Never call it from a thread that runs a task runtime.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <velmora/types/task.hpp>

namespace velmora::fs {

template <class T>
T run_on_this_thread(Task<T> operation) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(operation), [&result](std::exception_ptr failure, T done) {
        if (failure) std::rethrow_exception(failure);
        result = std::move(done);
    });
    io.run();
    return std::move(*result);
}

}  // namespace velmora::fs
