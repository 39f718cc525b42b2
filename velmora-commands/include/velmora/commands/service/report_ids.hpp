#pragma once
// The two identifiers every diagnostic report and rating carries.
//
// ensure_install_id: the configuration's "install_id" when it is not empty (its form is not
// looked at); otherwise a new one, 32 lower-case hexadecimal digits from two random 64-bit
// numbers of the sources, stored through app::update_config. When another caller stored one first,
// that one is kept and returned; when the file cannot be written the new id is still returned, and
// the next call makes another.
//
// run_incident_id: 16 lower-case hexadecimal digits drawn once per process from the sources of
// the first call (callers at the same moment wait for the one draw), then the same until the
// process ends.
//
// Threads: any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <velmora/app/service_sources.hpp>

namespace velmora::commands {

// The number as 16 lower-case hexadecimal digits, leading zeros kept.
[[nodiscard]] std::string hex_u64(std::uint64_t value);

[[nodiscard]] std::string ensure_install_id(const std::filesystem::path& config_path,
                                            const app::ServiceSources& sources);

[[nodiscard]] const std::string& run_incident_id(const app::ServiceSources& sources);

}  // namespace velmora::commands
