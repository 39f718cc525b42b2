/*
 * Tells whether the disk can be published now and prepares the publication through the engine.
 * fs_publish does not repeat the checks, so a caller that wants those refusals asks
 * check_publishable first.
 */
#include <velmora/engine/publication.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/fs_publish.hpp>

namespace velmora::fs {

FsResult<void> check_publishable(const FsState& fs) {
    // Tested before the writers, so an offline disk with a copy running reports the missing
    // connection.
    if (fs.disk.offline) {
        return core_failure(state::CoreError::serialization("publish richiede una connessione"));
    }
    if (active_writer_count(fs) > 0) {
        return core_failure(state::CoreError(state::CoreError::Kind::CopyInProgress));
    }
    return {};
}

Task<FsResult<state::FullStateWrite>> fs_publish(FsState& fs, std::string label, std::string kind,
                                                 std::uint64_t created_at) {
    auto write = co_await engine::prepare_publication(fs.disk, std::move(label), std::move(kind),
                                                      created_at);
    if (!write) co_return core_failure(std::move(write.error()));
    co_return std::move(*write);
}

}  // namespace velmora::fs
