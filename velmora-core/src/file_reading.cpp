#include <limits>
#include <velmora/core/file_reading.hpp>
#include <velmora/core/read_plan.hpp>
#include <velmora/core/read_plan_execution.hpp>

namespace velmora::core {

namespace {

// Each chunk taken whole, however long it opens.
ReadPlan whole_node_plan(const OpenDisk& disk, const FileNode& node) {
    ReadPlan plan{.entries = {}, .fetch = fetch_context(disk), .total = node.size};
    plan.entries.reserve(node.chunks.size());
    for (const storage::ChunkRef& chunk : node.chunks) {
        plan.entries.push_back(ReadPlanEntry{.begin = 0,
                                             .end = std::numeric_limits<std::uint64_t>::max(),
                                             .chunk = chunk,
                                             .placement = placement_copy(disk, chunk.id)});
    }
    return plan;
}

}  // namespace

Task<FileBytes> read_file_content(const OpenDisk& disk, std::string_view path) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) co_return std::unexpected(CoreError::from_fat(node.error()));
    co_return co_await execute_read_plan(whole_node_plan(disk, **node));
}

Task<FileBytes> fetch_chunks(const OpenDisk& disk, const FileNode& node) {
    co_return co_await execute_read_plan(whole_node_plan(disk, node));
}

Task<FileBytes> read_file_range(const OpenDisk& disk, const FileNode& node, std::uint64_t begin,
                                std::uint64_t length) {
    co_return co_await execute_read_plan(node_read_plan(disk, node, begin, length));
}

}  // namespace velmora::core
