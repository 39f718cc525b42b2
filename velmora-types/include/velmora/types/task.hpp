#pragma once
// Task<T>: an asynchronous operation on the shared task runtime (Boost.Asio coroutines).
// Calling a Task-returning function starts nothing; the work runs while the caller awaits it.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>
#include <boost/asio/awaitable.hpp>

namespace velmora {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace velmora
