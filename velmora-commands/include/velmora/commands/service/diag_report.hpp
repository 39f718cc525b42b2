#pragma once
// build_diag_lines: one diagnostic report as it is sent, assembled now: the build's constants
// (version app::kVersion, "windows", "x86_64", "release" and the build's commit, which the
// service keys on as they stand), the sources' wall clock in seconds, the given
// installation id, the run's incident id, and as lines the diagnostic log's kept lines
// (state::diag_log_tail, oldest first) each through clip_report_line; a context text comes
// last, as clip_report_line of it with "errore: " in front.
//
// Threads: any thread; the log's lines are copied under its own lock.

#include <optional>
#include <string>
#include <velmora/app/service_sources.hpp>
#include <velmora/cp-client/report_records.hpp>

namespace velmora::commands {

[[nodiscard]] cp_client::DiagReport build_diag_lines(const app::ServiceSources& sources,
                                                     const std::string& install_id,
                                                     const std::optional<std::string>& context);

}  // namespace velmora::commands
