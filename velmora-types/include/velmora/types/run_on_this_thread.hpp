#pragma once
// Runs an operation to its end on the calling thread, which sleeps while the operation waits:
// for a thread that is not a task runtime's, sooner than a hop onto a runtime and back. The
// operation's concurrent tasks run on this thread too. Never call it from a thread that runs a
// task runtime.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <velmora/types/task.hpp>

namespace velmora {

template <class T>
T run_on_this_thread(Task<T> operation) {
    boost::asio::io_context io;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(io, std::move(operation), [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });
        io.run();
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(io, std::move(operation),
                              [&result](std::exception_ptr failure, T done) {
                                  if (failure) std::rethrow_exception(failure);
                                  result = std::move(done);
                              });
        io.run();
        return std::move(*result);
    }
}

}  // namespace velmora
