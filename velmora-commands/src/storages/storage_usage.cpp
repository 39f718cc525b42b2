/*
 * Answers how much free space the storages of the local and cloud spaces have, with a short-lived
 * cache in front of the costly query. storage_usage takes the spaces under the session mutex,
 * tries the cache, and on a miss queries both spaces, stores the merged rows and returns id and
 * free space for each. The mutex is released before the queries; the shared pointers keep the
 * spaces alive meanwhile. Failures are not cached, so the next call asks again.
 */
#include <algorithm>
#include <velmora/commands/storages/storage_usage.hpp>
#include <velmora/engine/space_usage.hpp>

namespace velmora::commands {
namespace {

constexpr auto kUsageCacheLife = std::chrono::seconds(60);

// The spaces the answer is computed from, taken under the session mutex.
struct UsageSpaces {
    std::shared_ptr<const engine::Space> local;
    std::shared_ptr<const engine::Space> cloud;  // none without a cloud session
};

Task<std::expected<UsageSpaces, std::string>> usage_spaces(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    // Refusing here guarantees a non-null local space to the functions below, which dereference it
    // unchecked.
    if (!session.local_space) co_return std::unexpected(std::string("Non autenticato."));
    co_return UsageSpaces{session.local_space, session.cloud ? session.cloud->space : nullptr};
}

// Cached rows count only for the very same space objects. A space that has gone locks to null and
// cannot equal the live local space. The cloud side is an optional, so that "no cloud" stays
// distinct from "a cloud that has since gone".
bool taken_from(const app::UsageCache& cache, const UsageSpaces& spaces) {
    if (cache.local_space.lock() != spaces.local) return false;
    if (!cache.cloud_space) return spaces.cloud == nullptr;
    return spaces.cloud != nullptr && cache.cloud_space->lock() == spaces.cloud;
}

// With rows taken at second 100, second 159 is fresh and second 160 is not. A time before 100 is
// not fresh either, which matters when the clock can be set back.
bool fresh(const app::UsageCache& cache, std::chrono::steady_clock::time_point now) {
    return now >= cache.taken && now - cache.taken < kUsageCacheLife;
}

std::optional<std::vector<engine::BackendUsage>> cached_rows(app::AppState& state,
                                                             const UsageSpaces& spaces) {
    const auto now = state.usage_clock();
    return state.usage_cache.with([&](const std::optional<app::UsageCache>& cache)
                                      -> std::optional<std::vector<engine::BackendUsage>> {
        if (!cache || !taken_from(*cache, spaces) || !fresh(*cache, now)) return std::nullopt;
        return cache->rows;
    });
}

void keep_rows(app::AppState& state, const UsageSpaces& spaces,
               const std::vector<engine::BackendUsage>& rows) {
    app::UsageCache kept{.taken = state.usage_clock(),
                         .local_space = spaces.local,
                         .cloud_space = std::nullopt,
                         .rows = rows};
    if (spaces.cloud) kept.cloud_space = spaces.cloud;
    state.usage_cache.with([&](std::optional<app::UsageCache>& cache) { cache = std::move(kept); });
}

Task<std::expected<std::vector<engine::BackendUsage>, std::string>> both_spaces_usage(
    const UsageSpaces& spaces) {
    auto rows = co_await engine::space_usage(*spaces.local);
    if (!rows) co_return std::unexpected(rows.error().message());
    if (!spaces.cloud) co_return std::move(*rows);
    auto cloud_rows = co_await engine::space_usage(*spaces.cloud);
    if (!cloud_rows) co_return std::unexpected(cloud_rows.error().message());
    // A storage used by both spaces is listed once, with the local row kept: local a, b and cloud
    // b, c give a, b, c.
    for (engine::BackendUsage& row : *cloud_rows) {
        if (std::ranges::find(*rows, row.id, &engine::BackendUsage::id) != rows->end()) continue;
        rows->push_back(std::move(row));
    }
    co_return std::move(*rows);
}

std::vector<StorageFreeSpace> free_space_rows(const std::vector<engine::BackendUsage>& rows) {
    std::vector<StorageFreeSpace> answer;
    answer.reserve(rows.size());
    for (const engine::BackendUsage& row : rows) answer.push_back({row.id, row.free});
    return answer;
}

}  // namespace

Task<std::expected<std::vector<StorageFreeSpace>, std::string>> storage_usage(
    app::AppState& state) {
    const auto spaces = co_await usage_spaces(state);
    if (!spaces) co_return std::unexpected(spaces.error());
    if (auto cached = cached_rows(state, *spaces)) co_return free_space_rows(*cached);
    const auto rows = co_await both_spaces_usage(*spaces);
    if (!rows) co_return std::unexpected(rows.error());
    keep_rows(state, *spaces, *rows);
    co_return free_space_rows(*rows);
}

}  // namespace velmora::commands
