# Precompiled headers: the heavy, stable headers that most units include, parsed once for each
# set of flags instead of once per unit. velmora-pch serves the libraries, programs and
# benchmarks; velmora-test-pch, built without optimisation as the test code is, serves the
# tests and their fakes. A PCH is only taken by a unit compiled with the same flags and
# definitions, so every unit of ours links velmora-common, which carries the definitions the
# headers below depend on (Asio's and Beast's, fmt's FMT_SHARED), and the test units
# GoogleTest's.
find_package(fmt REQUIRED)
add_library(velmora-common INTERFACE)
target_link_libraries(velmora-common INTERFACE velmora-asio fmt::fmt)

set(VELMORA_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <bit> <cassert> <chrono> <cmath> <condition_variable>
  <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem> <fstream>
  <functional> <future> <iterator> <limits> <map> <memory> <mutex> <numeric> <optional>
  <random> <set> <span> <sstream> <stdexcept> <string> <string_view> <system_error> <thread>
  <tuple> <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)

set(VELMORA_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp)

add_library(velmora-pch STATIC ${VELMORA_PCH_SOURCE})
target_link_libraries(velmora-pch PRIVATE velmora-common)
target_compile_options(velmora-pch PRIVATE -Wall -Wextra -Werror=return-type)
target_precompile_headers(velmora-pch PRIVATE ${VELMORA_PCH_HEADERS})

if(VELMORA_TESTS)
  add_library(velmora-test-pch STATIC ${VELMORA_PCH_SOURCE})
  target_link_libraries(velmora-test-pch PRIVATE velmora-common GTest::gtest GTest::gmock)
  target_compile_options(velmora-test-pch PRIVATE -Wall -Wextra -O0)
  target_precompile_headers(velmora-test-pch PRIVATE ${VELMORA_PCH_HEADERS}
    <gtest/gtest.h> <gmock/gmock.h>)
endif()
