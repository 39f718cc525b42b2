#pragma once
// A memory disk (memory_disk.hpp) as another device, or a fresh opening, reads it from the store
// its saves went to, over the same back ends; and whether a file of such an opening reads back
// as the bytes written.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>

#include "memory_disk.hpp"

namespace velmora::mount::testing {

inline state::OpenDisk opened_from_store(const std::shared_ptr<storage::BlobStore>& store,
                                         const state::OpenDisk& of) {
    auto disk = run_on_mount_runtime(engine::load_disk_from_store(
        memory_disk_key(), of.disk_id, store, of.backends, 1, 0, engine::Realignment::InMemory));
    if (!disk) throw std::runtime_error(disk.error().message());
    disk->fat.set_case_insensitive(true);
    return std::move(*disk);
}

inline ::testing::AssertionResult reads_back(const state::OpenDisk& disk, std::string_view path,
                                             const std::string& content) {
    const auto bytes = run_on_mount_runtime(engine::read_file_content(disk, path));
    if (!bytes) return ::testing::AssertionFailure() << path << ": " << bytes.error().message();
    if (std::string(bytes->begin(), bytes->end()) != content)
        return ::testing::AssertionFailure() << path << ": other bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::mount::testing
