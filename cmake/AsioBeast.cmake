# Asio and Beast in separate-compilation mode: their out-of-line code is compiled once, in
# velmora-asio, and every unit that includes them sees the same definitions through this
# target (a unit built without them would hold its own copy, an ODR fault).
add_library(velmora-asio STATIC ${CMAKE_CURRENT_LIST_DIR}/asio_beast.cpp)
target_compile_definitions(velmora-asio PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
find_package(Threads REQUIRED)
target_link_libraries(velmora-asio PUBLIC Threads::Threads)
