/*
 * Builds the default settings, with space_dir placed under the data folder.
 */
#include <velmora/app/config.hpp>
#include <velmora/app/data_folder.hpp>

namespace velmora::app {

Config default_config() {
    Config config;
    config.space_dir = (data_dir() / "space").string();
    return config;
}

}  // namespace velmora::app
