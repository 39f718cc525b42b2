#pragma once
// A power-notice source that no system feeds: it takes every registration made through the
// sources it hands out, refusing those the platform refuses, and fire() delivers an event to
// them as the platform's notice thread would. The sources share its registrations and may
// outlive it.
//
// Threads: the trigger and its sources may be used from any thread.

#include <cstdint>
#include <memory>
#include <velmora/shell/power_notice.hpp>

namespace velmora::shell::testing {

class PowerNoticeTrigger {
  public:
    PowerNoticeTrigger();

    [[nodiscard]] PowerNoticeSource source() const;
    // Calls every registered callback with `type`, in the order they registered, on a thread of
    // its own; returns once they all have.
    void fire(std::uint32_t type) const;

  private:
    struct Registrations;
    std::shared_ptr<Registrations> registrations_;
};

}  // namespace velmora::shell::testing
