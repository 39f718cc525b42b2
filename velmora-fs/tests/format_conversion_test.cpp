/*
 * Checks that a disk whose state is stored in container format 1 or 2 is rewritten in format 3,
 * and that a disk already in format 3 is left alone. The fixture stages a file, seals the live
 * state in the old format, puts it in the store, then reloads and mounts it. The tests run the
 * conversion and compare the version held in memory with the one in the stored header, so that the
 * two cannot drift apart unnoticed, even when the store fails.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/fs/format_conversion.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/types/codec.hpp>

#include "cached_disk.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::format_conversion_test {
namespace {

using storage::BlobStoreOperation;
using testing::CachedDisk;
using testing::MountedDisk;

// The state in the first layout, whose file nodes carry no completion flag.
state::DiskStateV1 first_layout(const state::DiskState& state) {
    // The node map starts empty because its value type differs between the layouts; the other
    // fields are carried over unchanged.
    state::DiskStateV1 old{.fat = {.nodes = {},
                                   .inodes = state.fat.inodes,
                                   .root = state.fat.root,
                                   .last_inode = state.fat.last_inode},
                           .placement = state.placement,
                           .trash = state.trash,
                           .snapshots = state.snapshots,
                           .inode_versions = state.inode_versions,
                           .last_change = state.last_change,
                           .chunk_keys_masked = state.chunk_keys_masked,
                           .next_snapshot_seq = state.next_snapshot_seq,
                           .size_history = state.size_history};
    for (const auto& [hash, node] : state.fat.nodes) {
        if (const auto* file = std::get_if<state::FileNode>(&node)) {
            // Chunks and size are kept and `completo` is dropped, so a format 1 load has to supply
            // the flag itself.
            old.fat.nodes.emplace(hash, state::FileNodeV1{file->chunks, file->size});
        } else {
            old.fat.nodes.emplace(hash, std::get<state::Folder>(node));
        }
    }
    return old;
}

// Stores the disk's state as an earlier release sealed it: a full state of container
// `version` (without a journal generation), in the layout that version holds.
void store_in_format(const CachedDisk& disk, const state::OpenDisk& live, std::uint16_t version) {
    const state::DiskState state = state::disk_state_of(live);
    const std::vector<std::uint8_t> plaintext =
        version == 1 ? encode_record(first_layout(state)) : state::encode_disk_state(state);
    const crypto::LockedKey key = state::derive_disk_state_key(*live.root_key, live.disk_id);
    // The version is bound into the associated data as well as written into the header below. The
    // two must agree, or the blob fails to authenticate when it is opened.
    const auto blob = crypto::aead_seal_committed(
        key.view(), crypto::content_nonce(plaintext),
        crypto::build_sealed_aad(crypto::labels::kDiskState, version), plaintext);
    ASSERT_TRUE(storage::testing::run_task(disk.store->put(
        state::state_object_key(live.disk_id), crypto::encode_sealed_blob(version, blob))));
}

// Reads the version from the header of the last stored blob, which needs no key. At least one
// version must be stored, since back() on an empty list is undefined. The id must be the one the
// disk was created with, or the object key points elsewhere.
std::uint16_t stored_format(const CachedDisk& disk) {
    DiskId id;
    id.bytes.fill(0x11);
    const auto versions = disk.store->versions(state::state_object_key(id));
    return crypto::parse_sealed_header(versions.back().bytes)->version;
}

// A disk holding "/a" stored in the given format, then mounted.
class FormatConversionTest : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    // The order matters: the content is staged before the state is sealed, so the old-format state
    // already lists "/a", and the disk is reloaded so that the mount starts from the stored blob
    // and not from the live disk. The last check shows that loading alone does not convert.
    void SetUp() override {
        state::OpenDisk live = disk_.create(false);
        const std::string text = "contenuto di prima";
        ASSERT_TRUE(storage::testing::run_task(engine::stage_file_content(
            live, "/a", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            true)));
        store_in_format(disk_, live, GetParam());
        mounted_.emplace(fs_state_new(disk_.reload()));
        ASSERT_EQ(format(), GetParam());
    }

    FsResult<void> convert() {
        return mounted_->with_state(
            [this](FsState& fs) { return mounted_->run(fs_convert_disk_format(fs)); });
    }
    std::uint16_t format() {
        return mounted_->with_state([](FsState& fs) { return fs.disk.format_version; });
    }

    CachedDisk disk_;
    // Optional because the mount needs a state that exists only once SetUp has stored and reloaded
    // the disk.
    std::optional<MountedDisk> mounted_;
};

TEST_P(FormatConversionTest, StoresTheWholeStateInTheCurrentFormat) {
    ASSERT_TRUE(convert());
    EXPECT_EQ(format(), 3);
    EXPECT_EQ(stored_format(disk_), 3);

    const state::OpenDisk loaded = disk_.reload();
    EXPECT_EQ(loaded.format_version, 3);
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/a"), "contenuto di prima");
    // A format 1 node had no such flag, so this shows that a file from that layout counts as
    // complete after conversion.
    EXPECT_TRUE((*loaded.fat.resolve_path_node("/a"))->completo);

    // A second conversion finds format 3 and must not store again, so the Put count stays the
    // same.
    const std::uint64_t puts = disk_.store->calls(BlobStoreOperation::Put);
    ASSERT_TRUE(convert());
    EXPECT_EQ(disk_.store->calls(BlobStoreOperation::Put), puts);
}

TEST_P(FormatConversionTest, AFailedStoreLeavesTheOldFormatForALaterTry) {
    disk_.store->fail(BlobStoreOperation::Put, storage::StorageError::offline());
    const FsResult<void> failed = convert();
    ASSERT_FALSE(failed);
    EXPECT_EQ(fs_error_text(failed.error()), "core: storage: offline: server non raggiungibile");
    // The version in memory may change only after the store succeeds. If it moved earlier, the
    // retry below would take the disk for converted and skip the store.
    EXPECT_EQ(format(), GetParam());
    EXPECT_EQ(stored_format(disk_), GetParam());

    disk_.store->heal(BlobStoreOperation::Put);
    ASSERT_TRUE(convert());
    EXPECT_EQ(format(), 3);
    EXPECT_EQ(disk_.reload().format_version, 3);
}

INSTANTIATE_TEST_SUITE_P(OlderFormats, FormatConversionTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(FormatConversion, LeavesADiskInTheCurrentFormatAlone) {
    CachedDisk disk;
    MountedDisk mounted(fs_state_new(disk.create(false)));
    EXPECT_TRUE(
        mounted.with_state([&](FsState& fs) { return mounted.run(fs_convert_disk_format(fs)); }));
    // Zero calls since the disk was created, so neither mounting nor converting stored anything.
    EXPECT_EQ(disk.store->calls(BlobStoreOperation::Put), 0u);
}

}  // namespace
}  // namespace velmora::fs::format_conversion_test
