/*
 * Runs read plans: loads the chunks with a bounded number in flight, hands the wanted bytes over
 * in file order and then starts the loads ahead. The three executing functions share one delivery
 * path and differ in the callback that takes the parts: append, copy into a buffer, or hold the
 * chunks. Two further functions try the plaintext cache alone, without awaiting, and leave the
 * plan usable when a chunk is missing. Chunk keys in a plan are wiped once its entries are done
 * with, on failure as on success.
 */
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <velmora/engine/chunk_loading.hpp>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/state/chunk_stream_limit.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "chunk_key_wipe.hpp"

namespace velmora::engine {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Context = std::shared_ptr<const FetchContext>;
// Takes each entry's chunk and the bytes of it the entry wants, in file order.
using Delivery = std::function<void(const state::SharedPlaintext&, std::span<const std::uint8_t>)>;

// Owns what it loads with: a dropped load may outlive the read that started it.
Task<state::ChunkLoad> owned_load(Context context, WipedChunkRef chunk,
                                  std::optional<storage::PlacementEntry> placement) {
    co_return co_await load_planned_chunk(*context, chunk.get(), placement);
}

// Both bounds are clamped to the bytes the chunk really has, so the subspan stays in range. An
// entry of 50 to 100 over a chunk of 80 bytes gives 30 bytes, and over one of 40 bytes gives none.
std::span<const std::uint8_t> wanted_part(const state::SharedPlaintext& chunk,
                                          const ReadPlanEntry& entry) {
    const std::uint64_t hi = std::min<std::uint64_t>(chunk.size(), entry.end);
    const std::uint64_t lo = std::min(entry.begin, hi);
    return chunk.bytes().subspan(lo, hi - lo);
}

// Wipes the chunk keys of the entries however the unit of work that owns them ends.
struct EntryKeysWipe {
    // A reference, so the vector must be declared before the guard and outlive it.
    std::vector<ReadPlanEntry>& entries;
    ~EntryKeysWipe() {
        for (ReadPlanEntry& entry : entries) state::wipe(entry.chunk.key);
    }
};

// Loads the chunks into the plaintext cache; what comes of each is dropped.
Task<void> load_ahead(Context context, std::vector<ReadPlanEntry> entries) {
    // The entries are a parameter held in the coroutine frame, which the guard can still reach
    // when the frame is destroyed early.
    const EntryKeysWipe wipe_at_end{entries};
    std::size_t started = 0;
    co_await stream_as_completed<state::ChunkLoad>(
        [&]() -> std::optional<Task<state::ChunkLoad>> {
            // An empty optional tells the stream that there is nothing more to start.
            if (started == entries.size()) return std::nullopt;
            const ReadPlanEntry& entry = entries[started++];
            return owned_load(context, WipedChunkRef(entry.chunk), entry.placement);
        },
        kReadAheadChunks, [](state::ChunkLoad) { return true; });
}

// Delivers the plan's entries in file order, then starts its loads ahead.
Task<std::expected<void, state::CoreError>> deliver_plan(ReadPlan plan, Delivery deliver) {
    const EntryKeysWipe wipe_entries{plan.entries};
    // Once the ahead entries are moved into load_ahead this guard finds an empty vector, and the
    // guard there takes over their keys. Until then, as when a load fails, this one wipes them.
    const EntryKeysWipe wipe_ahead{plan.ahead};
    // Shared because loads hold it on their own, including the ones ahead that run on after this
    // coroutine returns.
    const auto context = std::make_shared<const FetchContext>(std::move(plan.fetch));
    std::optional<state::CoreError> failure;
    std::size_t started = 0;
    // Counted apart from `started`, since several loads may have begun before the first is
    // delivered; this index pairs a loaded chunk with its own entry.
    std::size_t delivered = 0;
    co_await stream_in_order<state::ChunkLoad>(
        [&]() -> std::optional<Task<state::ChunkLoad>> {
            if (started == plan.entries.size()) return std::nullopt;
            const ReadPlanEntry& entry = plan.entries[started++];
            return owned_load(context, WipedChunkRef(entry.chunk), entry.placement);
        },
        state::kChunksInFlight,
        [&](state::ChunkLoad loaded) {
            // The first failure in file order is kept for the caller, and no part is delivered for
            // it. Parts delivered earlier stay with the receiver, so a caller's buffer may be
            // partly filled.
            if (!loaded) {
                failure = std::move(loaded.error());
                return false;
            }
            deliver(*loaded, wanted_part(*loaded, plan.entries[delivered++]));
            return true;
        });
    if (failure) co_return std::unexpected(std::move(*failure));
    if (!plan.ahead.empty()) {
        // Spawned detached, so the read returns without waiting for these loads and their outcome
        // does not reach it. Starting them after the delivery leaves the entries' own loads to go
        // first.
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                              load_ahead(context, std::move(plan.ahead)), boost::asio::detached);
    }
    co_return std::expected<void, state::CoreError>{};
}

// Appends at `written` and advances it. The output must have room for the plan's total, since
// parts are copied whole.
void copy_to(std::span<std::uint8_t> output, std::size_t& written,
             std::span<const std::uint8_t> part) {
    assert(part.size() <= output.size() - written);
    std::ranges::copy(part, output.begin() + static_cast<std::ptrdiff_t>(written));
    written += part.size();
}

}  // namespace

Task<std::expected<Bytes, state::CoreError>> execute_read_plan(ReadPlan plan) {
    Bytes output;
    output.reserve(plan.total);
    auto delivered = co_await deliver_plan(
        std::move(plan), [&](const state::SharedPlaintext&, std::span<const std::uint8_t> part) {
            output.insert(output.end(), part.begin(), part.end());
        });
    if (!delivered) co_return std::unexpected(std::move(delivered.error()));
    co_return output;
}

// The output buffer must stay alive until the task ends, as the parts are written into it between
// suspensions.
Task<std::expected<std::size_t, state::CoreError>> execute_read_plan_into(
    ReadPlan plan, std::span<std::uint8_t> output) {
    std::size_t written = 0;
    auto delivered = co_await deliver_plan(
        std::move(plan), [&](const state::SharedPlaintext&, std::span<const std::uint8_t> part) {
            copy_to(output, written, part);
        });
    if (!delivered) co_return std::unexpected(std::move(delivered.error()));
    co_return written;
}

Task<std::expected<HeldPlan, state::CoreError>> execute_held_plan(ReadPlan plan) {
    HeldPlan held;
    held.chunks.reserve(plan.entries.size());
    held.parts.reserve(plan.entries.size());
    auto delivered = co_await deliver_plan(
        std::move(plan),
        [&](const state::SharedPlaintext& chunk, std::span<const std::uint8_t> part) {
            // The part is a view into the chunk's bytes, so the chunk is held beside it at the
            // same index to keep those bytes alive.
            held.chunks.push_back(chunk);
            held.parts.push_back(part);
        });
    if (!delivered) co_return std::unexpected(std::move(delivered.error()));
    co_return held;
}

// All or nothing: on the first chunk missing from the cache it returns none with the plan and its
// keys untouched, so the caller can still execute the same plan.
std::optional<HeldPlan> hold_cached_plan(ReadPlan& plan) {
    HeldPlan held;
    held.chunks.reserve(plan.entries.size());
    for (const ReadPlanEntry& entry : plan.entries) {
        auto plaintext = plan.fetch.plain_cache->get(entry.chunk.id);
        if (!plaintext) return std::nullopt;
        held.chunks.push_back(std::move(*plaintext));
    }
    held.parts.reserve(held.chunks.size());
    for (std::size_t i = 0; i < held.chunks.size(); ++i) {
        held.parts.push_back(wanted_part(held.chunks[i], plan.entries[i]));
    }
    // Wiped only here, after the last chance of a miss. The ahead entries are left in the plan for
    // load_plan_ahead.
    const EntryKeysWipe wipe_entries{plan.entries};
    return held;
}

// The held chunks last until the copy is done, so eviction from the cache meanwhile cannot take
// the bytes away.
std::optional<std::size_t> copy_cached_plan(ReadPlan& plan, std::span<std::uint8_t> output) {
    const auto held = hold_cached_plan(plan);
    if (!held) return std::nullopt;
    std::size_t written = 0;
    for (const auto part : held->parts) copy_to(output, written, part);
    return written;
}

Task<void> load_plan_ahead(ReadPlan plan) {
    // These entries are not loaded here, yet the plan still owns their keys, which must go even
    // when there is nothing ahead.
    const EntryKeysWipe wipe_entries{plan.entries};
    if (plan.ahead.empty()) co_return;
    const auto context = std::make_shared<const FetchContext>(std::move(plan.fetch));
    co_await load_ahead(context, std::move(plan.ahead));
}

}  // namespace velmora::engine
