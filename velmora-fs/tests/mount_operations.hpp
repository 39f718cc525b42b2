#pragma once
// The drive mount's drain step and publish operation, played around a MountedDisk the way the
// mount runs them: what needs the disk under the FsState mutex, uploads and stores without it.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/drain_upload_pass.hpp>
#include <velmora/fs/fs_publish.hpp>
#include <velmora/state/chunk_cache.hpp>

#include "mounted_disk.hpp"

namespace velmora::fs::testing {

// A file created through the drive, written and closed, its writes left more than 2 s behind
// so that the drive counts as idle.
inline void write_closed_file(MountedDisk& mounted, const std::string& path,
                              std::string_view text) {
    const std::uint64_t id = mounted.create(path).value();
    (void)mounted.write(id, 0, text).value();
    (void)mounted.close(id).value();
    mounted.with_state(
        [](FsState& fs) { fs.last_change = MonotonicClock::now() - std::chrono::seconds(3); });
}

// One drain of up to `batch` pending chunks, their placements recorded group by group under
// the mutex; answers whether anything was uploaded.
inline bool drain_step(MountedDisk& mounted, std::uint64_t batch = 64) {
    using Taken = std::tuple<std::vector<Hash>, engine::UploadContext,
                             std::shared_ptr<const state::ChunkCache>>;
    auto [ids, context, cache] = mounted.with_state([&](FsState& fs) -> Taken {
        if (fs.disk.offline || auth_revoked(fs)) return {};
        return {pending_upload_batch(fs, batch), upload_context(fs), fs.disk.chunk_cache};
    });
    if (ids.empty()) return false;
    std::vector<engine::PendingUpload> items;
    for (const Hash& id : ids) {
        if (auto sealed = state::cache_read_and_touch(*cache, id)) {
            items.push_back({id, std::move(*sealed)});
        }
    }
    bool uploaded = false;
    const std::atomic<bool> stop{false};
    const DrainOutcome outcome = mounted.run(drain_upload_pass(
        std::move(items), context, stop,
        [&](std::vector<state::PlacedChunk> placed) {
            uploaded = true;
            mounted.with_state([&](FsState& fs) { apply_upload_results(fs, std::move(placed)); });
        },
        8));
    mounted.with_state([&](FsState& fs) {
        if (outcome.saw_offline && !uploaded) mark_offline(fs);
        if (outcome.saw_auth_revoked) mark_auth_revoked(fs);
        record_uploaded_chunks(fs, ids);
    });
    return uploaded;
}

// The publish operation; answers "" or the error's text. `meanwhile` runs once the sealed
// write is in hand and the mutex released, before the write is stored.
inline std::string publish(
    MountedDisk& mounted, std::string label, std::string kind,
    const std::function<void()>& meanwhile = [] {},
    std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto refusal = [&]() -> std::optional<std::string> {
        const auto checked = mounted.with_state([](FsState& fs) { return check_publishable(fs); });
        if (checked) return std::nullopt;
        return fs_error_text(checked.error());
    };
    if (auto refused = refusal()) return *refused;
    while (drain_step(mounted)) {
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (mounted.with_state([](FsState& fs) { return pending_upload_count(fs); }) > 0) {
        if (auto refused = refusal()) return *refused;
        if (std::chrono::steady_clock::now() >= deadline) {
            return "core: una copia è ancora in corso su questo disco";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        drain_step(mounted);
    }
    auto write = mounted.with_state([&](FsState& fs) {
        return mounted.run(fs_publish(fs, std::move(label), std::move(kind), 1700000000));
    });
    if (!write) return fs_error_text(write.error());
    meanwhile();
    const state::SealOutcome outcome = std::move(*write);
    const state::StoreResult stored = mounted.run(engine::store_sealed_record(outcome));
    const auto committed =
        mounted.with_state([&](FsState& fs) { return state_commit(fs, outcome, stored); });
    return committed ? "" : fs_error_text(committed.error());
}

}  // namespace velmora::fs::testing
