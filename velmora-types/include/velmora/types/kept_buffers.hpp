#pragma once
// The step shared by the pools that keep let-go buffers for reuse up to a budget: a buffer
// joins the kept ones, ordered by capacity, and the smallest are freed while the capacities
// add up to more than the budget. The caller holds whatever lock guards `kept` and `kept_bytes`.

#include <cstddef>
#include <map>
#include <utility>

namespace velmora {

template <typename Buffer>
void keep_within_budget(std::multimap<std::size_t, Buffer>& kept, std::size_t& kept_bytes,
                        std::size_t budget, std::size_t capacity, Buffer buffer) {
    kept.emplace(capacity, std::move(buffer));
    kept_bytes += capacity;
    while (kept_bytes > budget) {
        kept_bytes -= kept.begin()->first;
        kept.erase(kept.begin());
    }
}

}  // namespace velmora
