#pragma once
// The version history's figures, as bench-commands prints them: how long a "snapshot_list" of
// a local disk waits for the session mutex while "cloud_view_disk_version" holds it over the
// fake account service answering each request 200 ms late (against the same call with the
// mutex free), over the real bridge; and the MB/s of the text rows' UTF-8 check on 2 MiB of
// ASCII and of accented text. Prints figures; never fails.

namespace velmora::bench {

void version_history_timings();

}  // namespace velmora::bench
