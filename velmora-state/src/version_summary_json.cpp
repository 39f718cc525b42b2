/*
 * Turns a version summary into JSON with a fixed key order, since `ordered_json` keeps keys as
 * inserted.
 */
#include <nlohmann/json.hpp>
#include <velmora/state/version_summary_json.hpp>

namespace velmora::state {

namespace {

using Json = nlohmann::ordered_json;

Json group_json(const ChangeGroup& group) {
    return Json{{"names", group.names}, {"more", group.more}};
}

Json rename_json(const RenameGroup& group) {
    Json pairs = Json::array();
    // Each rename becomes an array read by position, so the order from, to, changed is part of the
    // format.
    for (const auto& [from, to, changed] : group.pairs)
        pairs.push_back(Json::array({from, to, changed}));
    return Json{{"pairs", std::move(pairs)}, {"more", group.more}};
}

}  // namespace

void to_json(Json& json, const VersionSummary& summary) {
    json = {{"added", group_json(summary.added)},
            {"modified", group_json(summary.modified)},
            {"deleted", group_json(summary.deleted)},
            {"renamed", rename_json(summary.renamed)}};
}

std::string version_summary_json(const VersionSummary& summary) {
    // An indent of -1 gives a single line. Names that are not valid UTF-8 get replacement
    // characters, where the default handler would throw.
    return Json(summary).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora::state
