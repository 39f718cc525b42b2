#include "storage_space_timings.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disks/chosen_space.hpp>
#include <velmora/commands/storages/storage_usage.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using storage::testing::run_task;

constexpr auto kQuotaDelay = std::chrono::milliseconds(100);
constexpr int kCachedCalls = 1000;

// Built by appending: g++ 12 warns wrongly on a literal plus a temporary string.
std::string numbered(std::string_view prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A signed-in state whose local space has one disk on each of `storages` S3 buckets, each
// answering its quota 100 ms late.
std::shared_ptr<app::AppState> state_on_storages(const std::filesystem::path& folder,
                                                 int storages) {
    auto stores = *storage::open_local_backend(folder / numbered("spazio-", storages));
    auto space =
        engine::new_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                          stores.store, stores.backend);
    engine::set_space_backend_factory(
        *space,
        [](const storage::BackendConfig& config,
           unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            const auto& s3 = std::get<storage::config::S3>(config);
            auto slow = std::make_shared<storage::FaultyBackend>(
                std::make_shared<storage::MemoryBackend>("s3:" + s3.bucket));
            slow->add_fault(storage::BackendOperation::Quota, storage::Fault::delay(kQuotaDelay));
            return slow;
        });
    std::vector<state::DiskEntry> disks;
    for (int i = 0; i < storages; ++i) {
        state::DiskEntry disk;
        disk.id.bytes[0] = static_cast<std::uint8_t>(i + 1);
        disk.name = numbered("disco ", i);
        disk.backends = {storage::config::S3{"", "", numbered("b", i), "", ""}};
        disk.ec = {1, 0};
        disks.push_back(std::move(disk));
    }
    (void)run_task(state::update_disk_catalog(
        space->records(),
        [&](std::vector<state::DiskEntry>& list) -> std::expected<void, state::CoreError> {
            list = disks;
            return {};
        }));
    auto state = app::new_app_state(folder / "config.json", app::Session{});
    state->session.session.local_space = space;
    return state;
}

void usage_times(const std::filesystem::path& folder) {
    for (const int storages : {1, 5, 10}) {
        auto state = state_on_storages(folder, storages);
        auto start = Clock::now();
        const auto fresh = run_task(commands::storage_usage(*state));
        const double fresh_ms = ms_since(start);
        start = Clock::now();
        for (int i = 0; i < kCachedCalls; ++i) (void)run_task(commands::storage_usage(*state));
        const double cached_us = ms_since(start) * 1000.0 / kCachedCalls;
        std::printf(
            "spazio_supporti, %2d storage(s) at 100 ms each: uncached %.1f ms (%zu rows; aim "
            "<= 150 ms for 10), cached %.2f us\n",
            storages, fresh_ms, fresh ? fresh->size() : 0, cached_us);
    }
}

void space_choice_wait(const std::filesystem::path& folder) {
    auto state = state_on_storages(folder / "attesa", 10);
    std::atomic<bool> done{false};
    auto listing = std::async(std::launch::async, [&] {
        (void)run_task(commands::storage_usage(*state));
        done = true;
    });
    double longest = 0;
    int choices = 0;
    while (!done) {
        const auto start = Clock::now();
        (void)run_task(commands::chosen_space(*state, "local"));
        longest = std::max(longest, ms_since(start));
        ++choices;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listing.get();
    std::printf(
        "select_space while 10 storages are asked (1 s): longest wait %.2f ms over %d "
        "choices\n",
        longest, choices);
}

void local_quota_walk(const std::filesystem::path& folder) {
    for (const int files : {10000, 100000}) {
        const auto root = folder / numbered("walk-", files);
        for (int i = 0; i < files; ++i) {
            const auto sub = root / "disks" / std::to_string(i % 256);
            if (i < 256) std::filesystem::create_directories(sub);
            std::ofstream(sub / std::to_string(i)) << "frammento " << i;
        }
        auto stores = *storage::open_local_backend(root);
        const auto start = Clock::now();
        const auto quota = run_task(stores.backend->quota());
        std::printf("local quota over %6d files: %.1f ms (aim <= 100 ms; used %llu bytes)\n", files,
                    ms_since(start),
                    static_cast<unsigned long long>(quota && quota->used ? *quota->used : 0));
    }
}

}  // namespace

void storage_space_timings() {
    storage::testing::TempFolder folder;
    usage_times(folder.path());
    space_choice_wait(folder.path());
    local_quota_walk(folder.path());
}

}  // namespace velmora::bench
