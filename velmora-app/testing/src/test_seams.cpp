/*
 * Puts the given hook into the slot that background_insert_extra_step returns; an empty hook
 * clears it.
 */
#include <velmora/app/testing/test_seams.hpp>

#include "background_insert_step.hpp"

namespace velmora::app {

void set_background_insert_hook(BackgroundInsertHook hook) {
    background_insert_extra_step() = std::move(hook);
}

}  // namespace velmora::app
