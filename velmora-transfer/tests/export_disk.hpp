#pragma once
// A disk for the export tests: files sealed into chunks of chosen lengths on one in-memory
// back end (one fragment per chunk) seen through a CountingBackend, and a fresh folder to
// export into.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "content_fixtures.hpp"
#include "disk_samples.hpp"

namespace velmora::transfer::testing {

using Bytes = std::vector<std::uint8_t>;

class ExportDisk {
  public:
    ExportDisk() {
        disk.backends = {counting};
        disk.data_count = 1;
        disk.parity_count = 0;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    ~ExportDisk() { std::filesystem::remove_all(root); }

    // A complete file of random content; several chunks when lengths are given.
    Bytes put_file(const std::string& path, std::size_t size,
                   std::vector<std::size_t> lengths = {}) {
        Bytes content =
            engine::testing::random_bytes(size, static_cast<std::uint32_t>(path.size() + size));
        if (lengths.empty()) lengths = {size};
        EXPECT_TRUE(put_node(path, engine::testing::sealed_node(disk, content, lengths))) << path;
        return content;
    }

    // The node at path, its missing folders created first; whether the table took it.
    bool put_node(const std::string& path, state::FileNode node) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            (void)disk.fat.fat_create_at_path(path.substr(0, slash));
        }
        return disk.fat.fat_update_node(path, std::move(node)).has_value();
    }

    [[nodiscard]] std::uint64_t gets() const {
        return counting->calls(storage::BackendOperation::Get) +
               counting->calls(storage::BackendOperation::GetWithHint);
    }

    std::shared_ptr<storage::MemoryBackend> memory =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::CountingBackend> counting =
        std::make_shared<storage::CountingBackend>(memory);
    state::OpenDisk disk = state::testing::empty_disk();
    std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("velmora-folder-export-" +
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

inline Bytes file_bytes(const std::filesystem::path& path) {
    return storage::read_file(path).value_or(Bytes{});
}

}  // namespace velmora::transfer::testing
