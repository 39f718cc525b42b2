/*
 * Assembles a diagnostic report from the build's identity, the run's ids and the recent log lines.
 * It only builds the value; turning it into JSON and posting it is left to the caller.
 */
#include <velmora/app/app_context.hpp>
#include <velmora/commands/build_settings.hpp>
#include <velmora/commands/service/diag_report.hpp>
#include <velmora/commands/service/report_ids.hpp>
#include <velmora/commands/service/report_lines.hpp>
#include <velmora/state/diag_log.hpp>

namespace velmora::commands {

cp_client::DiagReport build_diag_lines(const app::ServiceSources& sources,
                                       const std::string& install_id,
                                       const std::optional<std::string>& context) {
    cp_client::DiagReport report{
        .schema = 1,
        .app_version = app::kVersion,
        .os = "windows",
        .arch = "x86_64",
        .build = "release",
        .ts = sources.unix_secs(),
        .install_id = install_id,
        .incident_id = run_incident_id(sources),
        .commit = std::string(kBuildCommit),
        .lines = {},
    };
    // Each log line is clipped on its own, so one long line cannot crowd out the others.
    for (const std::string& line : state::diag_log_tail())
        report.lines.push_back(clip_report_line(line));
    // The caller's context goes last, after the log. It is clipped before the prefix is added, so
    // the prefix does not count towards the clipped length.
    if (context) report.lines.push_back("errore: " + clip_report_line(*context));
    return report;
}

}  // namespace velmora::commands
