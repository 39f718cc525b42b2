#pragma once
// Content for the tests of reading and writing files: random bytes, and file nodes whose
// chunks are sealed from chosen pieces of the content and, unless told otherwise, placed on
// the disk's back ends the way an upload places them.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::engine::testing {

inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// The content's consecutive pieces of the given lengths (which must cover it), each sealed
// under the disk's keys as one chunk of the node; placed pieces are uploaded and recorded in
// the placement map.
inline state::FileNode sealed_node(state::OpenDisk& disk, std::span<const std::uint8_t> content,
                                   const std::vector<std::size_t>& lengths, bool placed = true) {
    const auto key = disk.root_key->view();
    const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
    state::FileNode node{.chunks = {}, .size = content.size(), .completo = true};
    std::size_t offset = 0;
    for (const std::size_t length : lengths) {
        const auto piece = content.subspan(offset, length);
        offset += length;
        const storage::SealedChunk sealed = storage::seal_chunk(key, piece);
        node.chunks.push_back(storage::make_chunk_ref(length, sealed, key, disk.chunk_keys_masked));
        if (!placed) continue;
        auto entry = storage::testing::run_task(storage::put_chunk_fragments(
            target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
        EXPECT_TRUE(entry) << entry.error().message();
        if (entry) disk.placement.insert_or_assign(sealed.id, std::move(*entry));
    }
    EXPECT_EQ(offset, content.size());
    return node;
}

// The sealed bytes of a piece, as a staged or cached copy holds them.
inline std::vector<std::uint8_t> sealed_bytes(const state::OpenDisk& disk,
                                              std::span<const std::uint8_t> piece) {
    return storage::seal_chunk(disk.root_key->view(), piece).ciphertext;
}

}  // namespace velmora::engine::testing
