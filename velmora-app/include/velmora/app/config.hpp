#pragma once
// Config: the settings record of "config.json" in the data folder, its 15 keys in the order they
// are written, and CloudLink, the local account's link to the account service. Settings are never
// cached: readers load the file when they need a value (config_file.hpp) and every change goes
// through update_config (config_update.hpp), so no change is lost to a concurrent one.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::app {

struct CloudLink {
    std::string cp_url;
    std::string email;

    bool operator==(const CloudLink&) const = default;
};

struct Config {
    std::string space_dir;
    std::optional<CloudLink> cloud;
    std::optional<std::string> cp_url_override;
    std::optional<std::uint64_t> snapshot_interval_secs;
    std::string install_id;
    std::string diag_consent;
    std::string beta_accettata;
    std::string feedback_last_version;
    bool feedback_optout = false;
    std::optional<float> feedback_survey_rate;
    std::string close_action;
    bool lock_on_suspend = false;
    std::string lingua;
    std::string versione_rimandata;
    std::string tema;

    bool operator==(const Config&) const = default;
};

// The record used when there is no usable file: "space_dir" is the data folder's "space".
[[nodiscard]] Config default_config();

}  // namespace velmora::app
