#include <fmt/format.h>

#include <velmora/core/diag_log.hpp>
#include <velmora/core/storage_diag_log.hpp>
#include <velmora/core/utc_time.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::core {

void install_storage_diag_sink(std::filesystem::path log) {
    storage::set_storage_diag_sink([log = std::move(log)](std::string_view text) {
        diag_log_line(
            log, fmt::format("[{}] [storage] {}\n", format_utc_time(unix_seconds_now()), text));
    });
}

}  // namespace velmora::core
