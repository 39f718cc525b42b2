/*
 * Reads file content from an open disk, whole or as a byte range, by building a read plan and
 * running it with execute_read_plan. Whole reads use a plan that takes all chunks of the node;
 * ranges get theirs from node_read_plan.
 */
#include <limits>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/read_plan_execution.hpp>

namespace velmora::engine {

namespace {

// Each chunk taken whole, however long it opens.
ReadPlan whole_node_plan(const state::OpenDisk& disk, const state::FileNode& node) {
    // The total is the recorded file size, while the entries are open-ended. Such a plan does not
    // suit stream_plan_chunks, which expects each piece to be exactly end minus begin bytes long.
    ReadPlan plan{.entries = {}, .fetch = fetch_context(disk), .total = node.size};
    plan.entries.reserve(node.chunks.size());
    for (const storage::ChunkRef& chunk : node.chunks) {
        plan.entries.push_back(ReadPlanEntry{.begin = 0,
                                             .end = std::numeric_limits<std::uint64_t>::max(),
                                             .chunk = chunk,
                                             .placement = state::placement_copy(disk, chunk.id)});
    }
    return plan;
}

}  // namespace

Task<FileBytes> read_file_content(const state::OpenDisk& disk, std::string_view path) {
    const auto node = disk.fat.resolve_path_node(path);
    // A path that does not resolve ends here, before anything is fetched.
    if (!node) co_return std::unexpected(state::CoreError::from_fat(node.error()));
    co_return co_await execute_read_plan(whole_node_plan(disk, **node));
}

Task<FileBytes> fetch_chunks(const state::OpenDisk& disk, const state::FileNode& node) {
    co_return co_await execute_read_plan(whole_node_plan(disk, node));
}

Task<FileBytes> read_file_range(const state::OpenDisk& disk, const state::FileNode& node,
                                std::uint64_t begin, std::uint64_t length) {
    co_return co_await execute_read_plan(node_read_plan(disk, node, begin, length));
}

}  // namespace velmora::engine
