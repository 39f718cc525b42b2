#pragma once
// establish_cloud_identity under a time limit on `clock` (shell_clock.hpp), as the sign-in runs
// it. The limit stops while the user is at the authenticator (from the flow's
// on_second_factor(true) to its on_second_factor(false)) and goes on afterwards with what was
// left, so a second factor does not eat the sign-in's time; the prompt's own time-out and the
// requests' time-outs still bound that pause. The caller's own on_second_factor, when given,
// is called after the limit's.
//
// Gives the flow's outcome when it ended in time, or none when the limit ran out first: the
// flow is then cancelled at the wait it had reached and does not resume; what it had written
// into the session stays. The caller holds the session mutex throughout.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/session.hpp>
#include <velmora/app/shell_clock.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::optional<std::expected<bool, std::string>>> establish_within(
    app::Session& session, std::string_view base_url, std::string_view email,
    std::string_view password, app::CloudIdentityOptions options, app::ShellClock& clock,
    app::ShellClock::duration limit);

}  // namespace velmora::commands
