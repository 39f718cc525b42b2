#pragma once
// A disk of a temporary local space in the mounts table as a background session, with files
// opened and written as the drive's callbacks would, for the tests of what the shell does while
// copies run or files stay open for writing. A copy counts as running while its handle wrote less
// than 2 s of real time ago: `write` is one more step of it, `close` its end, after which
// `wait_until_quiet` waits for the disk's last change to age out. The disk is unmounted when the
// fixture goes, if nobody took it out of the table first.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::app::testing {

class WritingDisk {
  public:
    explicit WritingDisk(AppState& state, std::string name = "Disco")
        : state_(state), key_{"locale", name} {
        auto stores = storage::open_local_backend(folder_.path() / "space");
        if (!stores) throw std::runtime_error(stores.error());
        const auto space =
            open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                       stores->store, stores->backend);
        std::optional<std::expected<state::OpenDisk, state::CoreError>> disk;
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io, [&]() -> Task<void> { disk.emplace(co_await engine::open_disk(*space, name)); },
            boost::asio::detached);
        io.run();
        if (!disk || !*disk) throw std::runtime_error("the disk did not open");
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(**disk), mount::SnapshotPolicy{});
        fs_ = handle->fs;
        state_.mounts.with([&](auto& mounts) { mounts[key_] = std::move(handle); });
    }
    ~WritingDisk() {
        auto handle = state_.mounts.with([this](auto& mounts) {
            auto found = mounts.extract(key_);
            return found.empty() ? nullptr : std::move(found.mapped());
        });
        handle.reset();  // the unmount, before the folder goes
    }
    WritingDisk(const WritingDisk&) = delete;
    WritingDisk& operator=(const WritingDisk&) = delete;

    // A new file held open for writing, nothing written yet.
    std::uint64_t open(const std::string& path) {
        std::lock_guard lock(fs_->mutex);
        const auto id = fs::fs_create(fs_->state, path);
        EXPECT_TRUE(id) << path;
        if (!id) return 0;
        fs::mark_handle_writable(fs_->state, *id);
        return *id;
    }

    void write(std::uint64_t id) {
        std::lock_guard lock(fs_->mutex);
        const std::uint8_t byte = 'x';
        const std::uint64_t end = written_++;
        EXPECT_TRUE(
            mount::run_on_mount_runtime(fs::fs_write(fs_->state, id, end, std::span(&byte, 1))));
    }

    void close(std::uint64_t id) {
        std::lock_guard lock(fs_->mutex);
        EXPECT_TRUE(mount::run_on_mount_runtime(fs::fs_close(fs_->state, id)));
    }

    void wait_until_quiet() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count_copies_in_progress(state_) > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(count_copies_in_progress(state_), 0u);
    }

  private:
    storage::testing::TempFolder folder_;
    AppState& state_;
    DiskKey key_;
    mount::SharedFsHandle fs_;
    std::uint64_t written_ = 0;
};

}  // namespace velmora::app::testing
