/*
 * Serves a read from whichever form the handle's content is in: held bytes, a discarded content of
 * which only the size is left, a stream, or otherwise the node stored on the disk. In that last
 * case a handle on a kept version reads that version's node, while an ordinary handle resolves its
 * path again at each read.
 */
#include <velmora/engine/file_reading.hpp>
#include <velmora/fs/file_read.hpp>

#include "handle_table.hpp"
#include "streamed_content.hpp"
#include "version_ids.hpp"

namespace velmora::fs {

namespace {

// A copy of the stored node the handle reads: its path's, or its kept version's.
FsResult<state::FileNode> stored_node(const FsState& fs, const OpenFile& file) {
    if (file.version) {
        const auto kept = kept_version_node(fs.disk, *file.version);
        if (!kept) return core_failure(state::CoreError(state::CoreError::Kind::VersionNotFound));
        const auto node = fs.disk.fat.fat_node_by_hash(*kept);
        if (!node) return core_failure(state::CoreError::from_fat(node.error()));
        return **node;
    }
    const auto node = fs.disk.fat.resolve_path_node(file.path);
    if (!node) return core_failure(state::CoreError::from_fat(node.error()));
    return **node;
}

}  // namespace

Task<FsResult<std::vector<std::uint8_t>>> fs_read(FsState& fs, std::uint64_t id,
                                                  std::uint64_t offset, std::uint64_t length) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) co_return fs_failure(FsError::Kind::InvalidHandle);
    if (const auto* loaded = std::get_if<Loaded>(&file->content->bytes)) {
        co_return loaded_range(*loaded, offset, length);
    }
    if (const auto* discarded = std::get_if<Discarded>(&file->content->bytes)) {
        // The vector is filled with zeros, so discarded content reads as zeros for as many bytes
        // as its size allows.
        co_return std::vector<std::uint8_t>(readable_length(discarded->size, offset, length));
    }
    if (std::holds_alternative<Streamed>(file->content->bytes)) {
        // This share keeps the stream alive while the read is suspended, even if the handle is
        // erased meanwhile.
        const std::shared_ptr<FileContent> content = file->content;
        co_return co_await streamed_read(fs, std::get<Streamed>(content->bytes), offset, length);
    }
    // The node is held by value, so the fetch does not depend on the table's entry staying in
    // place while it is suspended.
    const auto node = stored_node(fs, *file);
    if (!node) co_return std::unexpected(node.error());
    auto bytes = co_await engine::read_file_range(fs.disk, *node, offset, length);
    if (!bytes) co_return core_failure(std::move(bytes.error()));
    co_return std::move(*bytes);
}

}  // namespace velmora::fs
