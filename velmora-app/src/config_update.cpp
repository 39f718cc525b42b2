/*
 * Runs load, change and save of the settings under one process-wide mutex, so concurrent updates
 * here do not lose each other's changes.
 */
#include <mutex>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>

namespace velmora::app {
namespace {

std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::expected<void, std::error_code> update_config(const std::filesystem::path& path,
                                                   const std::function<void(Config&)>& change) {
    const std::lock_guard lock(settings_mutex());
    Config config = load_config(path);
    // Runs with the mutex held: change must not call update_config itself.
    change(config);
    return save_config(path, config);
}

}  // namespace velmora::app
