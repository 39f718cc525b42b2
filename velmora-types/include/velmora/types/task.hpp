#pragma once
// Task<T>: an asynchronous operation on the shared task runtime (Boost.Asio coroutines).
// Calling a Task-returning function starts nothing; the work runs while the caller awaits it.

#include <boost/asio/awaitable.hpp>

namespace velmora {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace velmora
