#pragma once
// The cloud history commands' tests: DiskCommandsTest's cloud space on the fake account service
// (its primary store, which keeps a version of a record at each checkpoint), given a folder for
// its disks' local state. Disks get their files through the engine (placed_files.hpp), each
// change committed as a save point: one whole state with its change summary, and so one
// version. What the service holds is read back directly.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/forwarding_store.hpp>

#include "../disks/disk_commands_fixture.hpp"
#include "placed_files.hpp"

namespace velmora::commands::testing {

// Writes every put as a checkpoint, so each is one version of its record.
class CheckpointingStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        co_return co_await ForwardingStore::put_checkpoint(key, bytes);
    }
};

class CloudHistoryTest : public DiskCommandsTest {
  protected:
    CloudHistoryTest() { engine::set_space_pending_dir(*cloud.space, pending_root()); }

    [[nodiscard]] std::filesystem::path pending_root() const { return folder.path() / "attesa"; }

    void create_cloud_disk(const std::string& name) {
        const auto created =
            storage::testing::run_task(engine::create_default_disk(*cloud.space, name));
        ASSERT_TRUE(created) << created.error().message();
    }

    [[nodiscard]] std::optional<state::OpenDisk> open_cloud(const std::string& name) {
        auto disk = storage::testing::run_task(engine::open_existing_disk(*cloud.space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        if (!disk) return std::nullopt;
        return std::move(*disk);
    }

    // The change stored as a save point: one version more when it changed the files.
    template <class Change>
    void change_cloud_disk(const std::string& name, Change change) {
        auto disk = open_cloud(name);
        if (!disk) return;
        change(*disk);
        disk->full_state_due = true;
        const auto committed = storage::testing::run_task(
            engine::commit_disk_state(*disk, engine::CommitMode::SavePoint));
        EXPECT_TRUE(committed) << committed.error().message();
    }

    void store_files(const std::string& name, const std::map<std::string, std::string>& files) {
        change_cloud_disk(name, [&](state::OpenDisk& disk) {
            for (const auto& [path, text] : files) place_file(disk, path, text);
        });
    }

    [[nodiscard]] DiskId id_of(const std::string& name) {
        for (const auto& entry : catalog("cloud")) {
            if (entry.name == name) return entry.id;
        }
        ADD_FAILURE() << name << " is not in the cloud catalog";
        return {};
    }

    [[nodiscard]] std::string state_key(const std::string& name) {
        return state::state_object_key(id_of(name));
    }

    // The stamps of the disk's state record, in the service's order.
    [[nodiscard]] std::vector<std::uint64_t> stamps(const std::string& name) {
        auto listed = storage::testing::run_task(cloud.client->history(state_key(name)));
        EXPECT_TRUE(listed) << listed.error().message();
        return listed ? *listed : std::vector<std::uint64_t>{};
    }

    [[nodiscard]] std::string kept_at(const std::string& name, std::uint64_t at) {
        auto bytes = storage::testing::run_task(cloud.client->get_at(state_key(name), at));
        EXPECT_TRUE(bytes) << bytes.error().message();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    [[nodiscard]] std::optional<std::string> stored_record(const std::string& key) const {
        return cloud.service.blob(key);
    }

    // Marks the disk as in the disk trash.
    void trash_cloud_disk(const std::string& name) {
        const auto written = storage::testing::run_task(state::update_disk_catalog(
            cloud.space->records(), [&](std::vector<state::DiskEntry>& entries) {
                for (auto& entry : entries) {
                    if (entry.name == name) entry.deleted_at = 1'700'000'000;
                }
                return std::expected<void, state::CoreError>{};
            }));
        ASSERT_TRUE(written) << written.error().message();
    }
};

}  // namespace velmora::commands::testing
