#pragma once
// The account commands' times as bench-commands prints them: "logout" with 1, 4 and 8 mounted
// local drives, each holding a file of 1 MiB written and not yet stored (real drives; skipped
// where /dev/fuse cannot be opened), and a cloud-mode "change_password" at the default costs
// (Argon2id 256 MiB and the OPAQUE stretch) over the fake account service. Prints figures;
// never fails.

namespace velmora::bench {

void sign_out_timings();

}  // namespace velmora::bench
