#pragma once
// The disk commands' tests: a signed-in local space in a temporary folder over the real local
// store and back end (the back end behind a FaultyBackend, so that a test can take it offline),
// with its chunk-cache and local-state folders, whose catalog holds, in this order:
//   live "A"; "B" in the disk trash; "R" in the trash and being purged; a "C" being purged
//   ahead of a live "C"; live "D" with a description; "S" in the trash on an S3 storage.
// They are entries only, with no disk records behind them. A test may put a store of its own
// in front of the local one. `catalog` reads the stored list back.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::testing {

inline state::DiskEntry catalog_entry(std::uint8_t id, std::string name) {
    state::DiskEntry entry;
    entry.id = DiskId{{id}};
    entry.name = std::move(name);
    entry.ec = {1, 0};
    return entry;
}

inline std::vector<state::DiskEntry> sample_catalog() {
    std::vector<state::DiskEntry> entries = {
        catalog_entry(1, "A"), catalog_entry(2, "B"), catalog_entry(3, "R"), catalog_entry(4, "C"),
        catalog_entry(5, "C"), catalog_entry(6, "D"), catalog_entry(7, "S"),
    };
    entries[1].deleted_at = 1'700'000'000;
    entries[2].deleted_at = 1'700'000'100;
    entries[2].reclaiming = 1'700'000'200;
    entries[3].reclaiming = 1'700'000'300;
    entries[5].description = "Le foto di famiglia";
    entries[6].deleted_at = 1'700'000'400;
    entries[6].backends = {storage::config::S3{.endpoint = "https://s3.example",
                                               .region = "eu",
                                               .bucket = "secchio",
                                               .access = "chiave",
                                               .secret = "segreto"}};
    return entries;
}

using StoreWrap =
    std::function<std::shared_ptr<storage::BlobStore>(std::shared_ptr<storage::BlobStore>)>;

class DiskCatalogTest : public ::testing::Test {
  protected:
    explicit DiskCatalogTest(const StoreWrap& wrap = {}) {
        auto stores = storage::open_local_backend(folder.path() / "spazio");
        if (!stores) throw std::runtime_error(stores.error());
        backend = std::make_shared<storage::FaultyBackend>(stores->backend);
        store = wrap ? wrap(stores->store) : stores->store;
        auto opened = app::open_space(
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), store, backend);
        engine::set_space_chunk_cache(*opened, folder.path() / "cache", engine::kChunkCacheBudget);
        engine::set_space_pending_dir(*opened, folder.path() / "pending");
        space = opened;
        state->session.session.local_space = space;
        const auto written = storage::testing::run_task(state::update_disk_catalog(
            space->records(),
            [](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
                entries = sample_catalog();
                return {};
            }));
        if (!written) throw std::runtime_error(written.error().message());
    }

    [[nodiscard]] std::vector<state::DiskEntry> catalog() const {
        auto entries = storage::testing::run_task(state::load_disk_catalog(space->records()));
        if (!entries) throw std::runtime_error(entries.error().message());
        return std::move(*entries);
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<storage::FaultyBackend> backend;
    std::shared_ptr<storage::BlobStore> store;
    std::shared_ptr<const engine::Space> space;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

}  // namespace velmora::commands::testing
