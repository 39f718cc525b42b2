#pragma once
// CallbackGate: lets the host's threads into the file system's callbacks until the host closes
// it, and lets the closing thread wait until the last callback inside has returned.

#include <atomic>
#include <cstdint>

namespace velmora::winfsp::detail {

class CallbackGate {
  public:
    // True when the caller may go in; every true enter() is matched by one leave().
    [[nodiscard]] bool enter();
    void leave();

    // Lets nobody in any more and returns once nobody is inside.
    void close();

    // Whether the calling thread is inside a callback of any gate.
    [[nodiscard]] static bool inside();

  private:
    void step_out();

    static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

    std::atomic<std::uint64_t> state_{0};  // kClosed bit plus the count of threads inside
};

// Holds the gate open for one scope.
class GatePass {
  public:
    explicit GatePass(CallbackGate& gate) : gate_(gate), admitted_(gate.enter()) {}
    ~GatePass() {
        if (admitted_) gate_.leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

    [[nodiscard]] bool admitted() const { return admitted_; }

  private:
    CallbackGate& gate_;
    const bool admitted_;
};

}  // namespace velmora::winfsp::detail
