/*
 * Makes the random hex ids that go with reports: one kept in the config across runs, one that
 * lasts for the process.
 */
#include <fmt/format.h>

#include <mutex>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/commands/service/report_ids.hpp>

namespace velmora::commands {

// Padding to 16 digits keeps the width fixed: 255 becomes 00000000000000ff. The install id joins
// two of these into 32 digits.
std::string hex_u64(std::uint64_t value) {
    return fmt::format("{:016x}", value);
}

std::string ensure_install_id(const std::filesystem::path& config_path,
                              const app::ServiceSources& sources) {
    std::string stored = app::load_config(config_path).install_id;
    if (!stored.empty()) return stored;
    std::string fresh = hex_u64(sources.random_u64());
    fresh += hex_u64(sources.random_u64());
    std::string kept;
    const auto saved = app::update_config(config_path, [&](app::Config& config) {
        // The id is tested again inside the update, since another caller may have stored one after
        // the load above. The first id stored wins and is the one returned.
        if (config.install_id.empty()) config.install_id = fresh;
        kept = config.install_id;
    });
    // If saving fails the caller still gets a usable id, but it is not stored, so a later call may
    // return a different one.
    if (!saved) return fresh;
    return kept;
}

const std::string& run_incident_id(const app::ServiceSources& sources) {
    // Drawn on the first call only, and later calls ignore their sources argument. Initialisation
    // of a local static is thread-safe, so concurrent first calls share one id.
    static const std::string id = hex_u64(sources.random_u64());
    return id;
}

}  // namespace velmora::commands
