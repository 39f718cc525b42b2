#pragma once
// A step read_package_exact runs with the size of every body buffer just before it allocates
// it: empty in the program; only the transfer's test target sets it (testing/), while no
// package is being read.

#include <cstdint>
#include <functional>

namespace velmora::transfer {

[[nodiscard]] std::function<void(std::uint64_t size)>& package_buffer_extra_step();

}  // namespace velmora::transfer
