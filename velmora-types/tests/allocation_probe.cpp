#include "allocation_probe.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace velmora {
namespace {

bool probing = false;
std::size_t allocations = 0;
std::size_t largest_allocation = 0;

}  // namespace

AllocationProbe::AllocationProbe() {
    allocations = 0;
    largest_allocation = 0;
    probing = true;
}

AllocationProbe::~AllocationProbe() {
    probing = false;
}

std::size_t AllocationProbe::count() const {
    return allocations;
}

std::size_t AllocationProbe::largest() const {
    return largest_allocation;
}

}  // namespace velmora

// Kept in this file of its own so the compiler never inlines it next to a test's code.
void* operator new(std::size_t size) {
    if (velmora::probing) {
        ++velmora::allocations;
        velmora::largest_allocation = std::max(velmora::largest_allocation, size);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
