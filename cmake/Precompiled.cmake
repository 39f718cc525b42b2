# Precompiled headers: the heavy, stable headers that most units include, parsed once for each
# set of flags instead of once per unit. velmora-pch serves the libraries, programs and
# benchmarks; velmora-test-pch, built without optimisation as the test code is, serves the
# tests and their fakes. A PCH is only taken by a unit compiled with the same flags and
# definitions, which is why each host links what its users link (velmora-asio's definitions,
# GoogleTest's). fmt stays out: its target defines FMT_SHARED for its users only.
set(VELMORA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <tuple>
  <utility> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp>)

set(VELMORA_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp)

add_library(velmora-pch STATIC ${VELMORA_PCH_SOURCE})
target_link_libraries(velmora-pch PRIVATE velmora-asio)
target_compile_options(velmora-pch PRIVATE -Wall -Wextra -Werror=return-type)
target_precompile_headers(velmora-pch PRIVATE ${VELMORA_PCH_HEADERS})

if(VELMORA_TESTS)
  add_library(velmora-test-pch STATIC ${VELMORA_PCH_SOURCE})
  target_link_libraries(velmora-test-pch PRIVATE velmora-asio GTest::gtest GTest::gmock)
  target_compile_options(velmora-test-pch PRIVATE -Wall -Wextra -O0)
  target_precompile_headers(velmora-test-pch PRIVATE ${VELMORA_PCH_HEADERS}
    <gtest/gtest.h> <gmock/gmock.h>)
endif()
