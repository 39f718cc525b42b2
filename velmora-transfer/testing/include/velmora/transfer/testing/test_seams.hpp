#pragma once
// The transfer's test seams, each set while nothing that reads it runs and put back empty by
// the test that set it.

#include <cstdint>
#include <functional>

namespace velmora::transfer {

// Called with the size of every body buffer read_package_exact allocates, just before the
// allocation.
void set_package_buffer_hook_for_testing(std::function<void(std::uint64_t size)> hook);

}  // namespace velmora::transfer
