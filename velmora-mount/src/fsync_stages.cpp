/*
 * Measures where the time of an fsync goes. A scope object marks the current thread as serving an
 * fsync; stage timers and full-state notes made on that thread add to process-wide sums, and those
 * made outside a scope are ignored. The text function turns the sums into averages.
 */
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <velmora/mount/fsync_stages.hpp>

namespace velmora::mount {
namespace {

constexpr std::size_t kStages = 5;
constexpr std::array<const char*, kStages> kStageNames{"stage", "barrier", "seal", "put", "commit"};

// Totals since the process started; nothing here resets them. Each field is atomic only on its
// own, so a reader may see an fsync counted before its time is added.
struct Sums {
    std::atomic<std::uint64_t> fsyncs{0};
    std::atomic<std::uint64_t> fsync_nanos{0};
    std::atomic<std::uint64_t> full_states{0};
    std::atomic<std::uint64_t> full_state_nanos{0};
    std::array<std::atomic<std::uint64_t>, kStages> stage_nanos{};
};

Sums& sums() {
    static Sums instance;
    return instance;
}

// A flag for each thread, not a depth: work done for the fsync on another thread is not counted,
// and scopes must not nest, as the end of the inner one clears the mark.
thread_local bool serving_fsync = false;

std::uint64_t nanos_since(std::chrono::steady_clock::time_point began) {
    const auto elapsed = std::chrono::steady_clock::now() - began;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// For example 3,000,000 ns over 2 gives 1500.0 µs. A zero count gives 0.0, so the text can be
// asked for before the first fsync.
double micros_each(std::uint64_t nanos, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(nanos) / 1000.0 / static_cast<double>(count);
}

}  // namespace

FsyncScope::FsyncScope() : began_(std::chrono::steady_clock::now()) {
    serving_fsync = true;
}

FsyncScope::~FsyncScope() {
    serving_fsync = false;
    sums().fsyncs.fetch_add(1, std::memory_order_relaxed);
    sums().fsync_nanos.fetch_add(nanos_since(began_), std::memory_order_relaxed);
}

// Whether to count is settled at construction, so a timer begun inside a scope records even if the
// scope ends first.
StageTimer::StageTimer(FsyncStage stage)
    : stage_(stage), counted_(serving_fsync), began_(std::chrono::steady_clock::now()) {}

StageTimer::~StageTimer() {
    if (!counted_) return;
    // The stage's numeric value is the index: it must stay below kStages and follow the order of
    // kStageNames.
    sums().stage_nanos[static_cast<std::size_t>(stage_)].fetch_add(nanos_since(began_),
                                                                   std::memory_order_relaxed);
}

void note_fsync_full_state(std::chrono::steady_clock::time_point began) {
    if (!serving_fsync) return;
    sums().full_states.fetch_add(1, std::memory_order_relaxed);
    sums().full_state_nanos.fetch_add(nanos_since(began), std::memory_order_relaxed);
}

std::string fsync_stages_text() {
    const Sums& now = sums();
    const std::uint64_t fsyncs = now.fsyncs.load();
    const std::uint64_t total = now.fsync_nanos.load();
    std::string text =
        fmt::format("{} fsyncs, {:.1f} µs each:", fsyncs, micros_each(total, fsyncs));
    std::uint64_t staged = 0;
    for (std::size_t stage = 0; stage < kStages; ++stage) {
        const std::uint64_t nanos = now.stage_nanos[stage].load();
        staged += nanos;
        text += fmt::format(" {} {:.1f}", kStageNames[stage], micros_each(nanos, fsyncs));
    }
    const std::uint64_t full_states = now.full_states.load();
    // The rest is fsync time that no stage claimed: 900 in total with 700 staged leaves 200. The
    // sums are read one by one while fsyncs may still add to them, so staged can exceed the total,
    // and the difference is then held at 0. Whole states are averaged over their own count, not
    // over the fsyncs.
    text += fmt::format(" rest {:.1f}; whole states {}, {:.1f} µs each",
                        micros_each(total > staged ? total - staged : 0, fsyncs), full_states,
                        micros_each(now.full_state_nanos.load(), full_states));
    return text;
}

}  // namespace velmora::mount
