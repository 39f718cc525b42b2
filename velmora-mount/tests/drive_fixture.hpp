#pragma once
// A drive of a fresh in-memory disk (memory_disk.hpp) served in process: its shared
// file-system state, the callbacks and an in-process dispatcher that calls them as Windows
// would, plus short ways to make and read files through it. The drive's notices to the shell
// go to `notices_`.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/drive_volume.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>
#include <velmora/winfsp/access_mask.hpp>
#include <velmora/winfsp/in_process_dispatcher.hpp>

#include "drive_callbacks.hpp"
#include "memory_disk.hpp"

namespace velmora::mount::testing {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class DriveTest : public ::testing::Test {
  protected:
    using Dispatcher = winfsp::InProcessDispatcher;
    static constexpr std::uint32_t kReadWrite =
        winfsp::kFileGenericRead | winfsp::kFileGenericWrite;

    explicit DriveTest(std::optional<std::uint64_t> nominal_size = std::nullopt,
                       bool policy_enabled = false)
        : fs_(std::make_shared<SharedFs>(fs::fs_state_new(memory_disk()))),
          dirty_(std::make_shared<std::atomic<bool>>(false)),
          callbacks_(
              MountContext{nominal_size, "X:", fs_, dirty_, policy_enabled, notices_.sink()}),
          drive_(callbacks_, drive_volume_params(false, std::chrono::system_clock::now())) {}

    // A file made with the content and closed.
    void make_file(std::u16string_view name, std::string_view content) {
        const auto created = drive_.create(name, 0, kReadWrite);
        ASSERT_TRUE(created.has_value());
        if (!content.empty()) {
            ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of(content)).has_value());
        }
        drive_.close(created->handle);
        wait_for_stager();
    }

    // Until every small file queued by a close is stored by the drive's stager.
    void wait_for_stager() {
        std::unique_lock lock(fs_->mutex);
        const bool idle = fs_->closed_files_recorded.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::ranges::none_of(fs_->state.unstaged_files, [](const auto& waiting) {
                return waiting.second->waiting != fs::Waiting::Retry;
            });
        });
        ASSERT_TRUE(idle) << "the stager left queued files unstored";
    }

    void make_folder(std::u16string_view name) {
        const auto created = drive_.create(name, winfsp::kFileDirectoryFile, winfsp::kFileReadData);
        ASSERT_TRUE(created.has_value());
        drive_.close(created->handle);
    }

    // The whole content read through a fresh open; empty when the open fails.
    std::string content_of(std::u16string_view name) {
        const auto opened = drive_.open(name, 0, winfsp::kFileGenericRead);
        if (!opened) return {};
        std::string text(opened->file_info.file_size, '\0');
        const auto read = drive_.read(opened->handle, 0,
                                      {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
        drive_.close(opened->handle);
        text.resize(read.value_or(0));
        return text;
    }

    [[nodiscard]] bool exists(std::u16string_view name) {
        return drive_.get_security_by_name(name, {}).has_value();
    }

    [[nodiscard]] fs::FsState& state() { return fs_->state; }

    // The size of the file's stored node, whatever its opens hold.
    [[nodiscard]] std::uint64_t stored_size(const std::string& path) {
        std::lock_guard lock(fs_->mutex);
        const auto node = state().disk.fat.resolve_path_node(path);
        return node ? (*node)->size : UINT64_MAX;
    }

    shell::testing::ChangeNoticeRecorder notices_;
    std::shared_ptr<SharedFs> fs_;
    std::shared_ptr<std::atomic<bool>> dirty_;
    DriveCallbacks callbacks_;
    Dispatcher drive_;
};

}  // namespace velmora::mount::testing
