/*
 * Routes storage diagnostics to a log file, stamping each text with the UTC time of the call; the
 * sink owns its copy of the path.
 */
#include <fmt/format.h>

#include <velmora/state/diag_log.hpp>
#include <velmora/state/storage_diag_log.hpp>
#include <velmora/state/utc_time.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::state {

void install_storage_diag_sink(std::filesystem::path log) {
    storage::set_storage_diag_sink([log = std::move(log)](std::string_view text) {
        diag_log_line(
            log, fmt::format("[{}] [storage] {}\n", format_utc_time(unix_seconds_now()), text));
    });
}

}  // namespace velmora::state
