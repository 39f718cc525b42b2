/*
 * Swaps the hook held by package_buffer_extra_step() for the given one; an empty one clears it.
 */
#include <velmora/transfer/testing/test_seams.hpp>

#include "package_buffer_step.hpp"

namespace velmora::transfer {

void set_package_buffer_hook_for_testing(std::function<void(std::uint64_t size)> hook) {
    package_buffer_extra_step() = std::move(hook);
}

}  // namespace velmora::transfer
