#pragma once
// A test's way to see the size of every body buffer read_package_exact allocates: the hook is
// called with the size just before the allocation. An empty hook (the default) does nothing.
// Set it only while no package is being read.

#include <cstdint>
#include <functional>

namespace velmora::transfer {

void set_package_buffer_hook_for_testing(std::function<void(std::uint64_t size)> hook);

}  // namespace velmora::transfer
