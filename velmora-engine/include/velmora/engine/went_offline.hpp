#pragma once
// The process-wide went-offline flag: set whenever a commit or a content upload meets
// storages that cannot be reached, read and cleared at once by the interface's offline
// notice. Any thread may call either.

namespace velmora::engine {

void note_went_offline();
// Whether the flag was set since the last call; clears it.
[[nodiscard]] bool take_went_offline();

}  // namespace velmora::engine
