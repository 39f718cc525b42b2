#pragma once
// The JSON form of a VersionSummary, as commands hand it to the user interface: an object with
// the keys "added", "modified", "deleted" and "renamed" in that order; each of the first three
// {"names": [paths], "more": n}, "renamed" {"pairs": [[old path, new path, content changed]],
// "more": n}.
//
// to_json gives the value, for records that hold a summary (`nlohmann::ordered_json(summary)`);
// version_summary_json its compact text, no white space, in which paths that are not valid
// UTF-8 have each bad byte replaced by U+FFFD, so the text is always valid JSON.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <velmora/state/version_summary.hpp>

namespace velmora::state {

void to_json(nlohmann::ordered_json& json, const VersionSummary& summary);

[[nodiscard]] std::string version_summary_json(const VersionSummary& summary);

}  // namespace velmora::state
