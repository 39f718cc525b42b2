#pragma once
// The mount's test seams, each set while nothing that reads it runs and put back empty by the
// test that set it.

#include <functional>

namespace velmora::mount {

// Every worker calls the hook in its finalise step, with the finalise lock held, before it
// finalises; a test holds a worker there with it.
void set_finalise_hook_for_testing(std::function<void()> hook);

}  // namespace velmora::mount
