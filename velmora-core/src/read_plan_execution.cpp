#include <algorithm>
#include <memory>
#include <velmora/core/chunk_loading.hpp>
#include <velmora/core/chunk_stream_limit.hpp>
#include <velmora/core/read_plan_execution.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "chunk_key_wipe.hpp"

namespace velmora::core {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns what it loads with: a dropped load may outlive the read that started it.
Task<ChunkLoad> owned_load(std::shared_ptr<const FetchContext> context, WipedChunkRef chunk,
                           std::optional<storage::PlacementEntry> placement) {
    co_return co_await load_planned_chunk(*context, chunk.get(), placement);
}

void append_wanted(Bytes& output, const Bytes& chunk, const ReadPlanEntry& entry) {
    const std::uint64_t hi = std::min<std::uint64_t>(chunk.size(), entry.end);
    const std::uint64_t lo = std::min(entry.begin, hi);
    output.insert(output.end(), chunk.begin() + static_cast<std::ptrdiff_t>(lo),
                  chunk.begin() + static_cast<std::ptrdiff_t>(hi));
}

// Wipes the plan's chunk keys however the read ends.
struct PlanKeysWipe {
    std::vector<ReadPlanEntry>& entries;
    ~PlanKeysWipe() {
        for (ReadPlanEntry& entry : entries) wipe(entry.chunk.key);
    }
};

}  // namespace

Task<std::expected<Bytes, CoreError>> execute_read_plan(ReadPlan plan) {
    const PlanKeysWipe wipe_at_end{plan.entries};
    const auto context = std::make_shared<const FetchContext>(std::move(plan.fetch));
    Bytes output;
    output.reserve(plan.total);
    std::optional<CoreError> failure;
    std::size_t started = 0;
    std::size_t delivered = 0;
    co_await stream_in_order<ChunkLoad>(
        [&]() -> std::optional<Task<ChunkLoad>> {
            if (started == plan.entries.size()) return std::nullopt;
            const ReadPlanEntry& entry = plan.entries[started++];
            return owned_load(context, WipedChunkRef(entry.chunk), entry.placement);
        },
        kChunksInFlight,
        [&](ChunkLoad loaded) {
            if (!loaded) {
                failure = std::move(loaded.error());
                return false;
            }
            append_wanted(output, *loaded, plan.entries[delivered++]);
            return true;
        });
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return output;
}

}  // namespace velmora::core
