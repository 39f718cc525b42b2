#pragma once
// The snapshot commands' tests: a signed-in local space on a real local back end in a temporary
// folder, its record store able to refuse every write and its back end counting its calls, the
// program's commands served over the real WebSocket, and the snapshot clock fixed. Closed disks
// get their files straight through the engine, each file one placed chunk, stored as a whole
// state; mounted ones are held in the mounted-disks table without a drive. What is still held
// is released at the end, and the clock set free.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/state/tree_files.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"
#include "placed_files.hpp"

namespace velmora::commands::testing {

// A record store that refuses every write while told to.
class RefusingStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    std::atomic<bool> refusing{false};

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (refusing)
            co_return std::unexpected(storage::StorageError::backend("scrittura rifiutata"));
        co_return co_await ForwardingStore::put(key, bytes);
    }
    Task<storage::Result<void>> put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) override {
        if (refusing)
            co_return std::unexpected(storage::StorageError::backend("scrittura rifiutata"));
        co_return co_await ForwardingStore::put_checkpoint(key, bytes);
    }
};

class SnapshotSpaceTest : public ::testing::Test {
  protected:
    static constexpr std::uint64_t kClock = 1'700'000'000;

    SnapshotSpaceTest() {
        state->session.session.local_space = space;
        state->snapshot_clock = [this] { return clock_now.load(); };
    }
    ~SnapshotSpaceTest() override {
        auto handles = state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
        handles.clear();
    }

    // The time the snapshot commands note from now on.
    void set_clock(std::uint64_t time) { clock_now = time; }

    void create_disk(const std::string& name) {
        const auto created = storage::testing::run_task(engine::create_default_disk(*space, name));
        ASSERT_TRUE(created) << created.error().message();
    }

    // Each path (with a leading "/") gets the text as its whole content; one stored whole state.
    void write_files(const std::string& name, const std::map<std::string, std::string>& files) {
        change_disk(name, [&](state::OpenDisk& disk) {
            for (const auto& [path, text] : files) place_file(disk, path, text);
        });
    }

    void delete_file(const std::string& name, const std::string& path) {
        change_disk(name, [&](state::OpenDisk& disk) {
            EXPECT_TRUE(state::fat_delete_path(disk, path)) << path;
        });
    }

    void trash_file(const std::string& name, const std::string& path) {
        change_disk(name, [&](state::OpenDisk& disk) {
            EXPECT_TRUE(state::fat_remove_path(disk, path, 1)) << path;
        });
    }

    // The disk's files as its stored state has them: each path with its content's node.
    std::map<std::string, std::string> files_of(const std::string& name) {
        std::map<std::string, std::string> files;
        const auto disk = open(name);
        if (!disk) return files;
        for (const auto& [inode, file] : state::fat_file_paths(disk->fat)) {
            files[file.path] = state::to_hex(file.node.bytes);
        }
        return files;
    }

    // The bytes of the disk's stored state record.
    std::vector<std::uint8_t> stored_state(const std::string& name) {
        const auto disk = open(name);
        if (!disk) return {};
        auto bytes = storage::testing::run_task(store->get(state::state_object_key(disk->disk_id)));
        EXPECT_TRUE(bytes) << bytes.error().message();
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }

    std::vector<std::uint8_t> stored_catalog() {
        auto bytes = storage::testing::run_task(store->get("catalog"));
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }

    std::optional<state::OpenDisk> open(const std::string& name) {
        auto disk = storage::testing::run_task(engine::open_existing_disk(*space, name));
        EXPECT_TRUE(disk) << disk.error().message();
        if (!disk) return std::nullopt;
        return std::move(*disk);
    }

    // The disk held in the mounted-disks table under (space text, name), without a drive.
    mount::MountHandle& hold_mounted(const std::string& name, const std::string& space_text,
                                     const engine::Space& from) {
        auto disk = storage::testing::run_task(engine::open_existing_disk(from, name));
        EXPECT_TRUE(disk) << disk.error().message();
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        mount::MountHandle& held = *handle;
        state->mounts.with(
            [&](auto& mounts) { mounts[app::disk_key(space_text, name)] = std::move(handle); });
        return held;
    }
    mount::MountHandle& hold_mounted(const std::string& name) {
        return hold_mounted(name, "local", *space);
    }

    // Takes the disk out of the table and unmounts it, its last save included.
    void release_mounted(const std::string& name, const std::string& space_text = "local") {
        auto handle = state->mounts.with([&](auto& mounts) {
            auto taken = std::move(mounts[app::disk_key(space_text, name)]);
            mounts.erase(app::disk_key(space_text, name));
            return taken;
        });
        handle.reset();
    }

    storage::testing::TempFolder folder;
    storage::LocalSpaceStores local = open_local_stores(folder.path() / "spazio");
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>(local.store);
    std::shared_ptr<storage::CountingBackend> backend =
        std::make_shared<storage::CountingBackend>(local.backend);
    std::shared_ptr<engine::Space> space = app::open_space(
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), store, backend);
    std::atomic<std::uint64_t> clock_now{kClock};  // what the state's snapshot clock reads
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    CommandPage page{state};

  private:
    static storage::LocalSpaceStores open_local_stores(const std::filesystem::path& folder) {
        auto opened = storage::open_local_backend(folder);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : storage::LocalSpaceStores{};
    }

    template <class Change>
    void change_disk(const std::string& name, Change change) {
        auto disk = open(name);
        if (!disk) return;
        change(*disk);
        store_whole_state(*disk);
    }
};

}  // namespace velmora::commands::testing
