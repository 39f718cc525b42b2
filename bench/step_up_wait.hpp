#pragma once
// bench-commands' figure for the two-step commands: how long a select_space waits for the session
// while "mfa_politica" holds it through a step-up whose prompt takes 1 s, the account service
// answering each request 50 ms late.

namespace velmora::bench {

void select_space_during_step_up();

}  // namespace velmora::bench
