/*
 * Keeps one process-wide flag that is raised on going offline and cleared by whoever takes it.
 */
#include <atomic>
#include <velmora/engine/went_offline.hpp>

namespace velmora::engine {

namespace {

std::atomic<bool> went_offline{false};

}  // namespace

void note_went_offline() {
    went_offline.store(true);
}

// Reads and clears in one atomic step, so one note is not taken twice.
bool take_went_offline() {
    return went_offline.exchange(false);
}

}  // namespace velmora::engine
