#pragma once
// The fixture of the offline and cache commands' tests. On top of DiskCommandsTest it signs the
// session's cloud part in with a space of its own over the fake account service's records,
// whose chunks go to a local back end in the test folder, seen through HeldGets, with a chunk
// cache under "cache" and, when asked, local-state folders under "pending". Its disks are made
// there by hand: files of random content, written through the cache and then published or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "disk_commands_fixture.hpp"

namespace velmora::commands::testing {

// A back end whose gets are counted, held for a moment each (so that the gets a pin keeps in
// flight overlap and can be counted at their peak) and, from a chosen get on, failed.
// Thread-safe counters; the wrapped back end must be safe on its own.
class HeldGets final : public storage::ForwardingBackend {
  public:
    HeldGets(std::shared_ptr<storage::StorageBackend> inner, std::chrono::milliseconds hold)
        : ForwardingBackend(std::move(inner)), hold_(hold) {}

    [[nodiscard]] std::uint64_t gets() const { return gets_.load(); }
    [[nodiscard]] std::uint64_t peak() const { return peak_.load(); }
    // Gets numbered from 1; the numbers from `first` on fail.
    void fail_from(std::uint64_t first) { fail_from_ = first; }

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        return held_get(std::string(key), std::nullopt);
    }
    Task<storage::Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override {
        return held_get(std::string(key), hint ? std::optional<std::string>(*hint) : std::nullopt);
    }

  private:
    Task<storage::Result<std::vector<std::uint8_t>>> held_get(std::string key,
                                                              std::optional<std::string> hint) {
        const std::uint64_t number = ++gets_;
        const std::uint64_t now = ++running_;
        std::uint64_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, hold_);
        co_await timer.async_wait(boost::asio::use_awaitable);
        --running_;
        if (number >= fail_from_.load())
            co_return std::unexpected(storage::StorageError::backend("lettura rifiutata"));
        if (hint) co_return co_await ForwardingBackend::get_with_hint(key, *hint);
        co_return co_await ForwardingBackend::get(key);
    }

    std::chrono::milliseconds hold_;
    std::atomic<std::uint64_t> gets_{0};
    std::atomic<std::uint64_t> running_{0};
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<std::uint64_t> fail_from_{UINT64_MAX};
};

class CacheCommandsTest : public DiskCommandsTest {
  protected:
    // The session's cloud space from now on: local-state folders only `with_local_state`.
    void use_cache_space(bool with_local_state) {
        auto local = storage::open_local_backend(folder.path() / "chunks");
        ASSERT_TRUE(local) << local.error();
        chunks = std::make_shared<HeldGets>(local->backend, std::chrono::milliseconds(20));
        cache_space = engine::new_space(cloud.space->master_key(), cloud.client, chunks);
        engine::set_space_default_redundancy(*cache_space, 1, 0);
        engine::set_space_chunk_cache(*cache_space, folder.path() / "cache",
                                      engine::kChunkCacheBudget);
        if (with_local_state)
            engine::set_space_pending_dir(*cache_space, folder.path() / "pending");
        state->session.session.cloud->space = cache_space;
    }

    using SeededFile = std::pair<std::string, std::uint32_t>;

    static std::vector<std::uint8_t> noise(std::uint32_t seed) {
        std::mt19937 generator(seed);
        std::vector<std::uint8_t> bytes(5000);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
        return bytes;
    }

    // A disk of the cache space whose files (path, seed of the content; seed 0: empty) are
    // staged in its chunk cache and then, when `publish`, placed on the back end and dropped
    // from the cache; unpublished, as add_unplaced leaves them.
    state::OpenDisk make_disk(const std::string& name, const std::vector<SeededFile>& files,
                              bool publish) {
        using storage::testing::run_task;
        EXPECT_TRUE(run_task(engine::open_disk(*cache_space, name)));
        auto disk = run_task(engine::open_existing_disk(*cache_space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        EXPECT_TRUE(disk->chunk_cache);
        if (!publish) {
            add_unplaced(*disk, files);
            return std::move(*disk);
        }
        write_files(*disk, files);
        const auto published = run_task(engine::publish_changes(*disk, "sync", "sync", 1));
        EXPECT_TRUE(published) << published.error().message();
        state::cache_clear(*disk->chunk_cache);
        return std::move(*disk);
    }

    // Writes the files into the disk's cache and stores its state, their chunks unplaced.
    static void add_unplaced(state::OpenDisk& disk, const std::vector<SeededFile>& files) {
        write_files(disk, files);
        const auto saved = storage::testing::run_task(engine::save_disk_state(disk));
        EXPECT_TRUE(saved) << saved.error().message();
    }

    static void write_files(state::OpenDisk& disk, const std::vector<SeededFile>& files) {
        for (const auto& [path, seed] : files) {
            const auto content = seed == 0 ? std::vector<std::uint8_t>{} : noise(seed);
            const auto written =
                storage::testing::run_task(engine::stage_file_content(disk, path, content, true));
            EXPECT_TRUE(written) << path << ": " << written.error().message();
        }
    }

    [[nodiscard]] std::filesystem::path cache_dir(const state::OpenDisk& disk) const {
        return folder.path() / "cache" / state::disk_id_text(disk.disk_id);
    }

    std::shared_ptr<HeldGets> chunks;
    std::shared_ptr<engine::Space> cache_space;
};

}  // namespace velmora::commands::testing
