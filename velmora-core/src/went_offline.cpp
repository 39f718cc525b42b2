#include <atomic>
#include <velmora/core/went_offline.hpp>

namespace velmora::core {

namespace {

std::atomic<bool> went_offline{false};

}  // namespace

void note_went_offline() {
    went_offline.store(true);
}

bool take_went_offline() {
    return went_offline.exchange(false);
}

}  // namespace velmora::core
