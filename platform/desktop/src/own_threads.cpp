/*
 * Runs each job on a thread of its own and joins them all before the object goes. A finished
 * thread cannot join itself, so it leaves its list position in ended_ for the next start to reap;
 * join takes in the rest.
 */
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <velmora/desktop/own_threads.hpp>

namespace velmora::desktop {

OwnThreads::~OwnThreads() {
    join();
}

void OwnThreads::start(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    // Once join has begun, a new job is dropped without being run.
    if (closed_) return;
    reap_ended();
    running_.emplace_front();
    const auto place = running_.begin();
    try {
        *place = std::thread([this, place, job = std::move(job)]() mutable {
            job();
            job = nullptr;  // what the job held goes before the thread counts as ended
            std::lock_guard ended(mutex_);
            ended_.push_back(place);
        });
    } catch (const std::system_error& cause) {
        std::fprintf(stderr, "thread di un lavoro lungo: %s\n", cause.what());
        std::abort();
    }
}

// The caller holds mutex_. These threads listed themselves under the same mutex as their last
// step, so joining them is brief and cannot deadlock.
void OwnThreads::reap_ended() {
    for (const auto place : ended_) {
        place->join();
        running_.erase(place);
    }
    ended_.clear();
}

void OwnThreads::join() {
    std::list<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Moved out so the joins run without the lock, which ending threads need to list
        // themselves. Moving a list keeps its iterators valid.
        running = std::move(running_);
        running_.clear();
        ended_.clear();
    }
    for (std::thread& thread : running) thread.join();
    std::lock_guard lock(mutex_);
    // Threads that ended meanwhile left positions in the local list, which is about to be
    // destroyed.
    ended_.clear();
}

}  // namespace velmora::desktop
