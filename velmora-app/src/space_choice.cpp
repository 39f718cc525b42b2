/*
 * Maps a space name to a disk key or to the session's open space. Only the exact cloud name means
 * the cloud; any other text, even an empty one, means the local space, in keys and lookups alike.
 */
#include <velmora/app/space_choice.hpp>

namespace velmora::app {

std::string canonical_space(std::string_view space) {
    return std::string(space == kCloudSpace ? kCloudSpace : kLocalSpace);
}

DiskKey disk_key(std::string_view space, std::string_view name) {
    return {canonical_space(space), std::string(name)};
}

std::expected<std::shared_ptr<const engine::Space>, std::string> select_space(
    const Session& session, std::string_view space) {
    if (space == kCloudSpace) {
        if (!session.cloud || !session.cloud->space)
            return std::unexpected("Non connesso a un account Velmora.");
        return session.cloud->space;
    }
    if (!session.local_space) return std::unexpected("Non autenticato.");
    return session.local_space;
}

}  // namespace velmora::app
