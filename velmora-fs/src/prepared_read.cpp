/*
 * Decides how a read is answered without changing the state: served at once from memory, passed to
 * the layer, or returned as an engine read plan.
 */
#include <velmora/fs/prepared_read.hpp>

#include "handle_table.hpp"
#include "streamed_content.hpp"

namespace velmora::fs {

PreparedRead prepare_read(const FsState& fs, std::uint64_t id, std::uint64_t offset,
                          std::uint64_t length, engine::AheadRange ahead) {
    const OpenFile* file = find_open_file(fs, id);
    if (file == nullptr) return FsError(FsError::Kind::InvalidHandle);
    if (const auto* loaded = std::get_if<Loaded>(&file->content->bytes)) {
        return Served{loaded_range(*loaded, offset, length)};
    }
    if (const auto* discarded = std::get_if<Discarded>(&file->content->bytes)) {
        // Discarded content kept only its size, so it reads as zeros up to that size.
        return Served{std::vector<std::uint8_t>(readable_length(discarded->size, offset, length))};
    }
    if (const auto* streamed = std::get_if<Streamed>(&file->content->bytes)) {
        // tail_range subtracts the stream's end from the offset, so earlier offsets, or pieces
        // still set aside, must go through the layer.
        if (offset < streamed->stream->end() || streamed->stream->holds_set_aside()) {
            return ThroughLayer{};
        }
        return Served{tail_range(*streamed, offset, length)};
    }
    if (file->version) return ThroughLayer{};
    auto plan = engine::read_plan(fs.disk, file->path, offset, length, ahead);
    if (!plan) return FsError::from_core(std::move(plan.error()));
    // A plan with no entries becomes an empty served read.
    if (plan->entries.empty()) return Served{};
    return std::move(*plan);
}

}  // namespace velmora::fs
