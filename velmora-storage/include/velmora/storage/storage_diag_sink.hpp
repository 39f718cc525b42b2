#pragma once
// storage_diag_sink: the process-wide slot through which the chunk and fragment store writes
// its diagnostic lines. The application sets it once at start-up; later settings are ignored
// and emitting while it is unset does nothing.
//
// Threads: any thread may emit at any time, also while another thread sets the slot; the
// callable must accept concurrent calls.

#include <functional>
#include <string_view>

namespace velmora::storage {

using StorageDiagSink = std::function<void(std::string_view line)>;

// Sets the slot when it is still unset; otherwise does nothing. An empty callable is ignored.
void set_storage_diag_sink(StorageDiagSink sink);

// Hands one line to the sink when it is set.
void diag_sink_emit(std::string_view line);

}  // namespace velmora::storage
