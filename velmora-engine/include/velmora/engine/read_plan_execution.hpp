#pragma once
// Carrying out a read plan (read_plan.hpp) without the disk's lock: the plan's chunks load
// (chunk_loading.hpp) with at most kChunksInFlight started and not yet delivered, their results
// taken in file order, and the wanted part of each is copied out of the chunk's shared
// plaintext straight to the output: into a new buffer, reserved once at the plan's total, or
// into the caller's; or the chunk is held with the place of that part in it.
//
// Once every entry is delivered, the plan's chunks to load ahead start loading in the
// background, at most kReadAheadChunks at a time, into the plaintext cache; nothing waits for
// them, and their failures are dropped (a read that needs such a chunk loads it again and meets
// the error itself).
//
// Failure: the error of the earliest entry whose load fails, as load_planned_chunk gives it;
// loads still running are then dropped, no chunk is loaded ahead and no bytes are returned
// (the caller's buffer may hold some). The output is shorter than the total only when an opened
// chunk is shorter than its recorded length.
//
// Touches nothing but the plan, which it owns, and the shared handles of its fetch context, so
// the disk may change meanwhile: the read gives the content as it was when the plan was made.
// The loads run as concurrent tasks of the calling task's executor, the background ones too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/shared_plaintext.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, state::CoreError>> execute_read_plan(
    ReadPlan plan);

// The bytes written to the front of `output`, which must hold the plan's total; the caller
// keeps it alive until the call completes.
[[nodiscard]] Task<std::expected<std::size_t, state::CoreError>> execute_read_plan_into(
    ReadPlan plan, std::span<std::uint8_t> output);

// The wanted bytes of a plan where they lie: the chunks held, and the part of each the plan
// wants, in file order.
struct HeldPlan {
    std::vector<state::SharedPlaintext> chunks;
    std::vector<std::span<const std::uint8_t>> parts;
};

// The plan carried out, its bytes held where the chunks' loads left them rather than copied.
[[nodiscard]] Task<std::expected<HeldPlan, state::CoreError>> execute_held_plan(ReadPlan plan);

// The plan's bytes held at once on the calling thread when every chunk of its entries is in the
// plaintext cache, and the entries' chunk keys wiped; none when one is not, with the plan as it
// was. Nothing is loaded ahead.
[[nodiscard]] std::optional<HeldPlan> hold_cached_plan(ReadPlan& plan);

// The plan carried out at once on the calling thread when every chunk of its entries is in the
// plaintext cache: the bytes written to the front of `output`, and the entries' chunk keys
// wiped; none when one is not, with nothing written and the plan as it was. Either way nothing
// is loaded ahead: that is load_plan_ahead's.
[[nodiscard]] std::optional<std::size_t> copy_cached_plan(ReadPlan& plan,
                                                          std::span<std::uint8_t> output);

// Loads the plan's chunks ahead into the plaintext cache, as the executions above do once their
// entries are delivered.
[[nodiscard]] Task<void> load_plan_ahead(ReadPlan plan);

}  // namespace velmora::engine
