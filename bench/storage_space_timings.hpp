#pragma once
// The storages-usage answer's times, as bench-commands prints them: "spazio_supporti" computed
// afresh over local disks on 1, 5 and 10 storages whose quota answers 100 ms late, and served
// from its cache; the longest a space choice under the session mutex waits while the 10
// storages are asked; and the local back end's quota (its walk of the used bytes) over 10^4 and
// 10^5 files. In process, on the commands' own functions. Prints figures; never fails.

namespace velmora::bench {

void storage_space_timings();

}  // namespace velmora::bench
