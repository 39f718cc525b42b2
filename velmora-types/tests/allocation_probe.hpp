#pragma once
// Test support: the test binary replaces the global operator new, and a probe alive on the
// current scope sees every allocation made meanwhile, whatever container makes it. Tests run
// one at a time, so the probe needs no locking.

#include <cstddef>

namespace velmora {

class AllocationProbe {
  public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // Number of allocations and size of the largest since the probe was made.
    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] std::size_t largest() const;
};

}  // namespace velmora
