/*
 * Carries whole disks from one space to another through a package file and checks what arrives.
 * The fixture holds two spaces that share a master key but have different storages; a test writes
 * a disk in the source, exports it, reads the manifest from the target and imports there. The
 * first test follows files, trash, old versions, snapshots and settings through that path. The
 * second replaces the saved state with one in the version 1 layout, and expects the export to
 * convert it.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/state/disk_state_v1.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/transfer/package_import.hpp>
#include <velmora/transfer/package_preview.hpp>
#include <velmora/types/codec.hpp>

#include "transfer_spaces.hpp"

namespace velmora::transfer::package_round_trip_test {
namespace {

using namespace testing;

// 10 GiB, far above the few megabytes written, so it cannot be mistaken for a size computed from
// the files. The ULL suffix matters, since 10 << 30 does not fit in a 32-bit int.
constexpr std::uint64_t kDeclaredSize = 10ULL << 30;

// A 4+2 disk on three storages of one space, carried by a package into a second space of the
// same account, 2+1 on two other storages.
class PackageRoundTripTest : public ::testing::Test {
  protected:
    PackageRoundTripTest() {
        for (const char* name : {"a1", "a2", "a3"}) source.add_storage(name);
        for (const char* name : {"b1", "b2"}) target.add_storage(name);
    }

    // The order of steps decides what the disk holds: each call below acts on the state left by
    // the one before.
    void write_source_disk() {
        DiskWriter writer(source, id, {"a1", "a2", "a3"}, 4, 2);
        state::OpenDisk& disk = writer.disk();
        // The folder must exist before the loop writes cartella/grande.bin into it.
        ASSERT_TRUE(disk.fat.fat_create_at_path("cartella"));
        for (const auto& [path, content] : files) writer.write(path, content);
        writer.write("cestino.txt", trashed);
        // Removing the path leaves the file reachable only through the trash, which the import
        // must also bring over.
        ASSERT_TRUE(state::fat_remove_path(disk, "cestino.txt", 1700000000));
        // The loop has already written doc.txt, so this overwrites it with the older content. That
        // node is recorded as a version, and the final content is then written again, leaving one
        // old version behind the current file.
        writer.write("doc.txt", old_version);
        const InodeId doc = disk.fat.fat_resolve_path("doc.txt").value();
        state::record_file_version(disk, doc, *disk.fat.fat_inode_entry(doc), 1700000001);
        writer.write("doc.txt", files.at("doc.txt"));
        ASSERT_TRUE(engine::take_manual_snapshot(disk, "prima", 1700000002));
        // Written after the snapshot and kept only in staging, so the export cannot fetch this
        // chunk from the storages. It accounts for the da_cache count of 1 checked later.
        writer.write("in-attesa.txt", staged, ChunkCopies::StagedOnly);
        writer.finish("Foto");
        // The declared size is saved through the space's records, separately from the disk, so it
        // needs its own check after the import.
        ASSERT_TRUE(run_task(state::save_disk_sizes(source.space().records(), id, kDeclaredSize)));
    }

    // The member order matters: the two spaces use folder and master in their initializers, and
    // are destroyed before the folder they live in.
    storage::testing::TempFolder folder;
    // One key shared by both spaces makes them the same account; with two keys the target could
    // not open the manifest.
    std::shared_ptr<const crypto::LockedKey> master =
        std::make_shared<const crypto::LockedKey>(crypto::random_locked_key());
    LocalSpace source{folder.path() / "a", master};
    LocalSpace target{folder.path() / "b", master};
    DiskId id = disk_id_of(0x31);
    // Covers an empty file, small ones, and one of 2.5 MiB inside a folder. Each call to
    // random_bytes has its own second argument, to keep the contents distinct.
    std::map<std::string, Bytes> files{{"vuoto.bin", {}},
                                       {"piccolo.txt", random_bytes(5000, 1)},
                                       {"cartella/grande.bin", random_bytes(2621440, 2)},
                                       {"doc.txt", random_bytes(3000, 3)}};
    Bytes trashed = random_bytes(4000, 4);
    Bytes old_version = random_bytes(2000, 5);
    Bytes staged = random_bytes(6000, 6);
    std::shared_ptr<state::OperationControl> control = std::make_shared<state::OperationControl>();
};

TEST_F(PackageRoundTripTest, EveryFileTrashVersionAndSnapshotComesBackInTheSecondSpace) {
    // An ASSERT inside the helper returns only from the helper, so this wrapper is what stops the
    // test if the setup fails.
    ASSERT_NO_FATAL_FAILURE(write_source_disk());
    // The test does not create the out folder itself, so the export has to cope with a missing
    // parent.
    const std::filesystem::path package = folder.path() / "out" / "Foto.velmora";

    const auto exported = run_task(write_export_package(
        source.space(), "Foto", package, [](auto, auto) {}, 1700000200, control));
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_TRUE(exported->mancanti.empty());
    EXPECT_EQ(exported->da_cache, 1u);  // the staged chunk
    EXPECT_EQ(exported->percorso, package.string());

    // Read with the target's space, which has never seen this disk: the shared master key and the
    // package are enough.
    const auto manifest = read_export_package(target.space(), package);
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->nome, "Foto");
    EXPECT_EQ(manifest->descrizione, "le foto di casa");
    EXPECT_EQ(manifest->ec, (std::pair<std::uint8_t, std::uint8_t>{4, 2}));
    EXPECT_EQ(manifest->snapshot_interval_secs, 3600u);
    EXPECT_EQ(manifest->dimensione, kDeclaredSize);
    EXPECT_EQ(manifest->chunk, exported->chunk);
    EXPECT_EQ(manifest->byte, exported->byte);
    EXPECT_EQ(manifest->esportato_il, 1700000200u);
    // The value follows the disk's state: 3 here, but 2 for the plainer disk of the last test.
    EXPECT_EQ(manifest->formato_stato, 3u);

    // 2+1 makes three fragments for two storages, so one storage must hold more than one. The
    // source's 4+2 layout cannot simply be copied.
    const ImportDestination destination{{bucket("b1"), bucket("b2")}, 2, 1};
    const auto imported = run_task(import_package_with_backends(
        target.space(), package, std::nullopt, destination, [](auto, auto) {}, control));
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(*imported, (ImportSummary{"Foto", exported->chunk, exported->byte}));

    const std::vector<state::DiskEntry> catalog = target.catalog();
    ASSERT_EQ(catalog.size(), 1u);
    // The whole entry is compared: the id, name, description and snapshot interval come from the
    // source disk, while the storages and the 2+1 layout come from the destination.
    EXPECT_EQ(catalog[0], (state::DiskEntry{.id = id,
                                            .name = "Foto",
                                            .backends = destination.backends,
                                            .ec = {2, 1},
                                            .snapshot_interval_secs = 3600,
                                            .mode = state::DiskMode::Cached,
                                            .deleted_at = std::nullopt,
                                            .description = "le foto di casa",
                                            .reclaiming = std::nullopt,
                                            .spostamento = std::nullopt}));
    EXPECT_EQ(run_task(state::disk_declared_size(target.space().records(), id)).value(),
              std::optional(kDeclaredSize));

    const state::OpenDisk disk = target.open("Foto");
    // One placement for each exported chunk: none lost and none added by the new layout.
    EXPECT_EQ(disk.placement.size(), exported->chunk);
    for (const auto& [path, content] : files) EXPECT_EQ(read_path(disk, path), content) << path;
    EXPECT_EQ(read_path(disk, "in-attesa.txt"), staged);
    ASSERT_EQ(disk.trash.size(), 1u);
    EXPECT_EQ(disk.trash[0].original_path, "/cestino.txt");
    // A trashed file has no path to read by, so its content is reached from the inode to the
    // node's hash, then to the node.
    const Hash trashed_node = *disk.fat.fat_inode_entry(disk.trash[0].inode);
    EXPECT_EQ(read_node(disk, *disk.fat.fat_node_by_hash(trashed_node).value()), trashed);
    const auto versions = state::versions_of_path(disk, "doc.txt");
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(read_node(disk, *disk.fat.fat_node_by_hash(versions->front().node).value()),
              old_version);
    const auto snapshots = engine::list_snapshots(disk);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].label, "prima");
    // No placement may still name a source storage or keep 4+2, or the disk would depend on
    // storages the target does not have.
    for (const auto& [fragment_id, placement] : disk.placement) {
        EXPECT_EQ(placement.ec, (std::pair<std::uint8_t, std::uint8_t>{2, 1}));
        for (const storage::FragmentLoc& fragment : placement.fragments)
            EXPECT_TRUE(fragment.backend == "s3:b1" || fragment.backend == "s3:b2");
    }
}

// The state of a disk written before file nodes had their completion flag, sealed as version 1.
Bytes first_layout_state(const state::OpenDisk& disk) {
    const state::DiskState current = state::disk_state_of(disk);
    // The nodes start empty because file nodes have another type in this layout and are converted
    // one by one below. The other fields are carried over, except last_change, which is left
    // unset.
    state::DiskStateV1 old{.fat = {.nodes = {},
                                   .inodes = current.fat.inodes,
                                   .root = current.fat.root,
                                   .last_inode = current.fat.last_inode},
                           .placement = current.placement,
                           .trash = current.trash,
                           .snapshots = current.snapshots,
                           .inode_versions = current.inode_versions,
                           .last_change = std::nullopt,
                           .chunk_keys_masked = current.chunk_keys_masked,
                           .next_snapshot_seq = current.next_snapshot_seq,
                           .size_history = current.size_history};
    for (const auto& [hash, node] : current.fat.nodes) {
        if (const auto* file = std::get_if<state::FileNode>(&node)) {
            // Only the chunks and size are kept. The node stays under its existing hash, so the
            // inodes that refer to it still resolve.
            old.fat.nodes.emplace(hash, state::FileNodeV1{file->chunks, file->size});
        } else {
            old.fat.nodes.emplace(hash, std::get<state::Folder>(node));
        }
    }
    const Bytes plaintext = encode_record(old);
    const crypto::LockedKey key = state::derive_disk_state_key(*disk.root_key, disk.disk_id);
    // Version 1 goes both into the authenticated data and into the blob's header below. The two
    // must agree, or the state would not open.
    const auto blob = crypto::aead_seal_committed(
        key.view(), crypto::content_nonce(plaintext),
        crypto::build_sealed_aad(crypto::labels::kDiskState, 1), plaintext);
    return crypto::encode_sealed_blob(1, blob);
}

TEST_F(PackageRoundTripTest, AFirstLayoutDiskComesBackInTheCurrentOne) {
    DiskWriter writer(source, id, {"a1", "a2", "a3"}, 4, 2);
    // trashed serves here only as 4000 ready-made bytes; nothing is put in the trash.
    writer.write("vecchio.txt", trashed);
    writer.finish("Foto");
    // This must follow finish(), because it replaces the current-layout state saved there under
    // the same object key.
    ASSERT_TRUE(run_task(source.space().record_store()->put(state::state_object_key(id),
                                                            first_layout_state(writer.disk()))));
    // Confirms that the source really opens as version 1; without this, the rest could pass
    // without converting anything.
    ASSERT_EQ(source.open("Foto").format_version, 1u);
    const std::filesystem::path package = folder.path() / "Foto.velmora";

    const auto exported = run_task(write_export_package(
        source.space(), "Foto", package, [](auto, auto) {}, 0, control));
    ASSERT_TRUE(exported) << exported.error().message();
    // The package's state is sealed in the current layout, and says so.
    EXPECT_EQ(read_export_package(target.space(), package).value().formato_stato, 2u);
    const auto imported = run_task(import_package_with_backends(
        target.space(), package, std::nullopt, {{bucket("b1"), bucket("b2")}, 2, 1},
        [](auto, auto) {}, control));
    ASSERT_TRUE(imported) << imported.error().message();

    const state::OpenDisk disk = target.open("Foto");
    EXPECT_EQ(disk.format_version, 2u);
    // Reading the content back shows that the converted file node still leads to its chunks,
    // beyond the version number being right.
    EXPECT_EQ(read_path(disk, "vecchio.txt"), trashed);
}

}  // namespace
}  // namespace velmora::transfer::package_round_trip_test
