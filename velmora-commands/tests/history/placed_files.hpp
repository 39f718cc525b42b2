#pragma once
// Files put into a closed disk straight through the engine, for the history commands' tests:
// each file's content one chunk sealed and placed on the disk's back ends, the file table
// changed in memory; store_whole_state then stores the whole state, as one version of the
// state record on a store that keeps versions.

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::commands::testing {

inline void place_file(state::OpenDisk& disk, const std::string& path, const std::string& text) {
    const std::vector<std::uint8_t> content(text.begin(), text.end());
    const auto key = disk.root_key->view();
    const storage::SealedChunk sealed = storage::seal_chunk(key, content);
    const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
    auto placed = storage::testing::run_task(storage::put_chunk_fragments(
        target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
    ASSERT_TRUE(placed) << placed.error().message();
    state::record_upload_placements(disk, {{sealed.id, std::move(*placed)}});
    state::FileNode node{.chunks = {storage::make_chunk_ref(content.size(), sealed, key,
                                                            disk.chunk_keys_masked)},
                         .size = content.size(),
                         .completo = true};
    ASSERT_TRUE(disk.fat.fat_update_node(path, std::move(node))) << path;
}

inline void store_whole_state(state::OpenDisk& disk) {
    disk.full_state_due = true;
    const auto saved = storage::testing::run_task(engine::save_disk_state(disk));
    EXPECT_TRUE(saved) << saved.error().message();
}

}  // namespace velmora::commands::testing
