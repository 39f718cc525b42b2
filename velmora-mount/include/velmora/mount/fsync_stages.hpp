#pragma once
// The time the drive's fsyncs spend in each stage of their path, summed over the process's life
// so that a bench can see where an fsync's time goes: the file's content staged, the fragments
// made durable (the barrier), the state sealed, the sealed state put in the record store and
// the store's answer committed; whole states are counted apart. Only the work done on a thread
// inside an fsync counts (FsyncScope), never the worker's own saves.
//
// Any thread; each addition is one atomic step. A reader may see a sum a moment behind.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora::mount {

enum class FsyncStage : std::uint8_t { Stage, Barrier, Seal, Put, Commit };

// Marks the calling thread as serving one fsync for the scope's life; the fsync's whole time
// is counted when it ends.
class FsyncScope {
  public:
    FsyncScope();
    ~FsyncScope();
    FsyncScope(const FsyncScope&) = delete;
    FsyncScope& operator=(const FsyncScope&) = delete;

  private:
    std::chrono::steady_clock::time_point began_;
};

// Adds its life's time to the stage when the thread serves an fsync; nothing otherwise.
class StageTimer {
  public:
    explicit StageTimer(FsyncStage stage);
    ~StageTimer();
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

  private:
    FsyncStage stage_;
    bool counted_;
    std::chrono::steady_clock::time_point began_;
};

// A save on an fsync's path, begun at `began`, stored the whole state.
void note_fsync_full_state(std::chrono::steady_clock::time_point began);

// One line: the fsyncs, their mean time and each stage's mean time in microseconds, the rest
// (the waits for another fsync's save and the hand-offs), and how many saves stored the whole
// state with their mean time.
[[nodiscard]] std::string fsync_stages_text();

}  // namespace velmora::mount
