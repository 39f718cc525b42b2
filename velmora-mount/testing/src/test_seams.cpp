/*
 * Swaps the finalise step's extra hook under that step's own mutex; an empty function clears it.
 */
#include <velmora/mount/testing/test_seams.hpp>

#include "disk_worker.hpp"

namespace velmora::mount {

void set_finalise_hook_for_testing(std::function<void()> hook) {
    FinaliseExtraStep& extra = finalise_extra_step();
    std::lock_guard lock(extra.mutex);
    extra.step = std::move(hook);
}

}  // namespace velmora::mount
