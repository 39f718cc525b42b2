/*
 * Turns the settings file into a Config, or says why it could not. read_config_file loads the
 * bytes and passes them to read_config, whose field table sends each JSON name to its member and
 * its reader. All the readers advance one shared cursor, so each must consume exactly its own
 * value. load_config sits on top and replaces any problem with the default settings.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>
#include <velmora/app/config_file.hpp>
#include <velmora/cp-client/json_reader.hpp>
#include <velmora/cp-client/json_record_reader.hpp>
#include <velmora/cp-client/json_value_reader.hpp>

namespace velmora::app {
namespace {

using cp_client::FieldPresence;
using cp_client::JsonCursor;
using cp_client::JsonResult;
using cp_client::JsonTokenKind;

// Any JSON number, as the nearest float; null is none. A number beyond the float's range would
// become infinity and be lost at the next save: it is refused.
JsonResult<std::optional<float>> read_optional_float(JsonCursor& in) {
    const cp_client::JsonToken& token = in.next();
    switch (token.kind) {
        case JsonTokenKind::Null:
            return std::nullopt;
        case JsonTokenKind::Unsigned:
            // Whole numbers need no infinity check: the largest 64-bit value, about 1.8e19, is far
            // below the float limit of about 3.4e38. Precision can still go, as 16777217 becomes
            // 16777216.
            return static_cast<float>(std::get<std::uint64_t>(token.value));
        case JsonTokenKind::Signed:
            return static_cast<float>(std::get<std::int64_t>(token.value));
        case JsonTokenKind::Float: {
            const auto value = static_cast<float>(std::get<double>(token.value));
            // A value such as 1e39 fits a double but not a float, so it ends here as an error and
            // the whole file is rejected.
            if (std::isinf(value)) {
                return std::unexpected(cp_client::JsonError{"number beyond a 32-bit float"});
            }
            return value;
        }
        default:
            return std::unexpected(cp_client::unexpected_token(token, "a number"));
    }
}

JsonResult<CloudLink> read_cloud_link(JsonCursor& in) {
    CloudLink link;
    // The table refers to the members of link, so link must exist before it and stay in place
    // until read_record has filled it.
    const std::array fields = {
        cp_client::field("cp_url", FieldPresence::Required, link.cp_url, cp_client::read_string),
        cp_client::field("email", FieldPresence::Required, link.email, cp_client::read_string),
    };
    return cp_client::read_record(in, "cloud", fields, link);
}

JsonResult<std::optional<CloudLink>> read_optional_cloud_link(JsonCursor& in) {
    if (in.peek().kind == JsonTokenKind::Null) {
        // peek leaves the token where it is, so the null must be taken here or the next field
        // would start on it.
        in.next();
        return std::nullopt;
    }
    // Refuses the array form, which read_record would accept, just as read_config does for the
    // whole file.
    if (in.peek().kind != JsonTokenKind::BeginObject) {
        return std::unexpected(cp_client::unexpected_token(in.peek(), "an object"));
    }
    auto link = read_cloud_link(in);
    if (!link) return std::unexpected(std::move(link.error()));
    return std::optional<CloudLink>(std::move(*link));
}

JsonResult<Config> read_config(JsonCursor& in) {
    // The record reader also takes the array form, which a settings file never has.
    if (in.peek().kind != JsonTokenKind::BeginObject) {
        return std::unexpected(cp_client::unexpected_token(in.peek(), "an object"));
    }
    Config config;
    using enum FieldPresence;
    // These names must match the ones config_text writes, or a saved setting would not be read
    // back. space_dir is the one Required field; the rest are Defaulted, so a file written before
    // one of them existed can still be read.
    const std::array fields = {
        cp_client::field("space_dir", Required, config.space_dir, cp_client::read_string),
        cp_client::field("cloud", Defaulted, config.cloud, read_optional_cloud_link),
        cp_client::field("cp_url_override", Defaulted, config.cp_url_override,
                         cp_client::read_optional_string),
        cp_client::field("snapshot_interval_secs", Defaulted, config.snapshot_interval_secs,
                         cp_client::read_optional_u64),
        cp_client::field("install_id", Defaulted, config.install_id, cp_client::read_string),
        cp_client::field("diag_consent", Defaulted, config.diag_consent, cp_client::read_string),
        cp_client::field("beta_accettata", Defaulted, config.beta_accettata,
                         cp_client::read_string),
        cp_client::field("feedback_last_version", Defaulted, config.feedback_last_version,
                         cp_client::read_string),
        cp_client::field("feedback_optout", Defaulted, config.feedback_optout,
                         cp_client::read_bool),
        cp_client::field("feedback_survey_rate", Defaulted, config.feedback_survey_rate,
                         read_optional_float),
        cp_client::field("close_action", Defaulted, config.close_action, cp_client::read_string),
        cp_client::field("lock_on_suspend", Defaulted, config.lock_on_suspend,
                         cp_client::read_bool),
        cp_client::field("lingua", Defaulted, config.lingua, cp_client::read_string),
        cp_client::field("versione_rimandata", Defaulted, config.versione_rimandata,
                         cp_client::read_string),
        cp_client::field("tema", Defaulted, config.tema, cp_client::read_string),
    };
    return cp_client::read_record(in, "Config", fields, config);
}

// An empty file gives an empty vector, not nullopt, so it counts as read and its fate is left to
// the JSON reader.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

// Keeps three problems apart: Missing when there is no file, Unreadable when the file system gets
// in the way, and Rejected when the content does not parse. The writer relies on this to decide
// whether an old file must be set aside.
std::expected<Config, ConfigProblem> read_config_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        // exists returns false both for an absent file and for a failed lookup; only the error
        // code tells them apart.
        return std::unexpected(error ? ConfigProblem::Unreadable : ConfigProblem::Missing);
    }
    const auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(ConfigProblem::Unreadable);
    auto config = cp_client::read_json_body_as<Config>(*bytes, read_config);
    if (!config) return std::unexpected(ConfigProblem::Rejected);
    return std::move(*config);
}

// Gives no sign that defaults were used. A caller that must know whether the file was missing or
// rejected has to use read_config_file.
Config load_config(const std::filesystem::path& path) {
    auto config = read_config_file(path);
    return config ? std::move(*config) : default_config();
}

}  // namespace velmora::app
