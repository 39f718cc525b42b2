#pragma once
// The repair and conversion commands' tests: DiskCommandsTest with its local space replaced by
// one over an in-memory record store (calls counted, writes refusable) and two in-memory back
// ends "a" and "b", each counting its calls and able to fail them. The space's default back end
// is "a"; a disk may be created on both, the space opening "a" and "b" by the refresh token of
// a Dropbox description. Closed disks get their files straight through the engine and are
// stored as a whole state. The space has no chunk cache, so a chunk without a placement is lost.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <velmora/app/open_space.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "disk_commands_fixture.hpp"

namespace velmora::commands::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes noise(std::uint32_t seed, std::size_t size = 3000) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// One in-memory back end as the tests steer and watch it.
struct WatchedBackend {
    explicit WatchedBackend(const std::string& id)
        : memory(std::make_shared<storage::MemoryBackend>(id)),
          faulty(std::make_shared<storage::FaultyBackend>(memory)),
          counting(std::make_shared<storage::CountingBackend>(faulty)) {}

    [[nodiscard]] bool holds(const std::string& key) const {
        return storage::testing::run_task(memory->get(key)).has_value();
    }

    std::shared_ptr<storage::MemoryBackend> memory;
    std::shared_ptr<storage::FaultyBackend> faulty;
    std::shared_ptr<storage::CountingBackend> counting;
};

class RepairSpaceTest : public DiskCommandsTest {
  protected:
    RepairSpaceTest() {
        engine::set_space_backend_factory(
            *repair_space,
            [this](const storage::BackendConfig& config,
                   unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
                const auto* named = std::get_if<storage::config::Dropbox>(&config);
                if (!named || !backends.contains(named->refresh_token))
                    return std::unexpected(storage::StorageError::backend("sconosciuto"));
                return backends.at(named->refresh_token).counting;
            });
        state->session.session.local_space = repair_space;
    }

    // A disk of the local space on `storages` (the default back end when none is named) holding
    // the files, each written whole and placed, its state stored.
    state::OpenDisk disk_with(const std::string& name,
                              const std::vector<std::pair<std::string, Bytes>>& files,
                              const std::vector<std::string>& storages = {}) {
        std::vector<storage::BackendConfig> configs;
        for (const std::string& id : storages) configs.push_back(storage::config::Dropbox{id});
        auto disk =
            storages.empty()
                ? storage::testing::run_task(engine::create_default_disk(*repair_space, name))
                : storage::testing::run_task(engine::create_disk_entry(
                      *repair_space, name, configs, 1, 0, state::DiskMode::Ephemeral));
        EXPECT_TRUE(disk) << disk.error().message();
        for (const auto& [path, content] : files) {
            const auto written =
                storage::testing::run_task(engine::stage_file_content(*disk, path, content, true));
            EXPECT_TRUE(written) << written.error().message();
        }
        store(*disk);
        return std::move(*disk);
    }

    static void store(state::OpenDisk& disk) {
        disk.full_state_due = true;
        const auto saved = storage::testing::run_task(engine::save_disk_state(disk));
        EXPECT_TRUE(saved) << saved.error().message();
    }

    // Takes the placement of the file's chunk `index` out of the disk, its fragments left on
    // the storages.
    static void drop_placement(state::OpenDisk& disk, const std::string& path,
                               std::size_t index = 0) {
        const storage::ChunkRef chunk = (*disk.fat.resolve_path_node(path))->chunks.at(index);
        EXPECT_TRUE(disk.placement.take(chunk.id)) << path << " " << index;
    }

    [[nodiscard]] Bytes stored_state(const state::OpenDisk& disk) const {
        const auto bytes =
            storage::testing::run_task(records->get(state::state_object_key(disk.disk_id)));
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : Bytes{};
    }

    [[nodiscard]] state::OpenDisk reopened(const std::string& name) const {
        auto disk = storage::testing::run_task(engine::open_existing_disk(*repair_space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        return std::move(*disk);
    }

    std::map<std::string, WatchedBackend> backends = [] {
        std::map<std::string, WatchedBackend> made;
        for (const std::string id : {"a", "b"}) made.emplace(id, WatchedBackend(id));
        return made;
    }();
    std::shared_ptr<storage::MemoryStore> records = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<engine::Space> repair_space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        records, backends.at("a").counting);
};

}  // namespace velmora::commands::testing
