#pragma once
// A stored disk whose files have real content on in-memory back ends, for the tests of the
// passes that fetch, keep or delete fragments: each file is one sealed chunk spread as
// fragments over the back ends and placed, and its content can be read back from them. The
// back ends are MemoryBackends seen through a FaultyBackend and a CountingBackend, so tests
// can make them fail and count their calls.

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/fat_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes random_content(std::uint32_t seed, std::size_t size = 2000) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

struct TestBackend {
    std::shared_ptr<storage::MemoryBackend> memory;
    std::shared_ptr<storage::FaultyBackend> faulty;
    std::shared_ptr<storage::CountingBackend> counting;  // what the disk holds
};

inline TestBackend test_backend(const std::string& id) {
    TestBackend backend;
    backend.memory = std::make_shared<storage::MemoryBackend>(id);
    backend.faulty = std::make_shared<storage::FaultyBackend>(backend.memory);
    backend.counting = std::make_shared<storage::CountingBackend>(backend.faulty);
    return backend;
}

class PlacedDisk {
  public:
    // The disk's redundancy is data + parity over the back ends named by `ids`.
    explicit PlacedDisk(const std::vector<std::string>& ids, std::uint8_t data = 2,
                        std::uint8_t parity = 1) {
        for (const std::string& id : ids) {
            backends.push_back(test_backend(id));
            disk.backends.push_back(backends.back().counting);
        }
        disk.data_count = data;
        disk.parity_count = parity;
    }

    // Seals content as one chunk and places its fragments as an upload pass does, without
    // linking it anywhere.
    storage::ChunkRef place_chunk(const Bytes& content) {
        const auto key = disk.root_key->view();
        const storage::SealedChunk sealed = storage::seal_chunk(key, content);
        const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
        auto placed = storage::testing::run_task(storage::put_chunk_fragments(
            target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
        if (!placed) throw std::runtime_error(placed.error().message());
        state::record_upload_placements(disk, {{sealed.id, std::move(*placed)}});
        return storage::make_chunk_ref(content.size(), sealed, key, disk.chunk_keys_masked);
    }

    // A file of one placed chunk; answers its content.
    Bytes put_placed_file(const std::string& path, std::uint32_t seed) {
        Bytes content = random_content(seed);
        state::FileNode node{
            .chunks = {place_chunk(content)}, .size = content.size(), .completo = true};
        if (!disk.fat.fat_update_node(path, std::move(node))) {
            throw std::runtime_error("file not written: " + path);
        }
        return content;
    }

    // The objects every back end holds.
    [[nodiscard]] std::size_t stored_objects() const {
        std::size_t objects = 0;
        for (const TestBackend& backend : backends) {
            objects += storage::testing::run_task(backend.memory->list("")).value().size();
        }
        return objects;
    }

    [[nodiscard]] std::uint64_t calls(storage::BackendOperation operation) const {
        std::uint64_t total = 0;
        for (const TestBackend& backend : backends) total += backend.counting->calls(operation);
        return total;
    }

    StoredDisk stored;
    state::OpenDisk disk = stored.create();
    std::vector<TestBackend> backends;
};

// The content of a file node read back from its fragments over `of`'s back ends and placement
// map; the first failure as text.
inline std::expected<Bytes, std::string> read_node(const state::OpenDisk& of,
                                                   const state::FileNode& node) {
    Bytes content;
    for (const storage::ChunkRef& chunk : node.chunks) {
        const auto placement = of.placement.find(chunk.id);
        if (placement == of.placement.end()) return std::unexpected("no placement");
        const auto sealed = storage::testing::run_task(
            storage::get_chunk_fragments(of.backends, placement->second));
        if (!sealed) return std::unexpected(sealed.error().message());
        const crypto::SymKey key =
            storage::chunk_ref_key(chunk, of.root_key->view(), of.chunk_keys_masked);
        const auto plain = storage::open_chunk(key, *sealed, chunk.commitment, chunk.nonce);
        if (!plain) return std::unexpected(plain.error().message());
        content.insert(content.end(), plain->begin(), plain->end());
    }
    return content;
}

inline std::expected<Bytes, std::string> read_path(const state::OpenDisk& of,
                                                   std::string_view path) {
    const auto node = of.fat.resolve_path_node(path);
    if (!node) return std::unexpected(std::string(state::error_text(node.error())));
    return read_node(of, **node);
}

}  // namespace velmora::engine::testing
