/*
 * Checks what reading a package's manifest answers, first for a table of small and mostly
 * malformed files, then for a complete one. Each table case pairs a file's segments with an
 * expected answer, and one loop writes the file, runs the preview on it and compares the two. The
 * same run records the body buffer sizes the reader asks for, so the table bounds memory as well
 * as texts. The last test builds its file through PackageWriter and checks that reading it changes
 * neither its bytes nor its modification time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <velmora/crypto/container.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/export_record.hpp>
#include <velmora/transfer/manifest_codec.hpp>
#include <velmora/transfer/package_preview.hpp>
#include <velmora/transfer/package_records.hpp>

#include "package_fixtures.hpp"

namespace velmora::transfer::package_preview_test {
namespace {

using namespace testing;
using storage::testing::TempFolder;

// The previewing space is built from kMaster, so a manifest sealed under another master key must
// be refused. kKeyObject is the DiskKey body that some cases mix into the manifest's key.
const crypto::SymKey kMaster = fixed_key(0x40);
const crypto::SymKey kKeyObject = fixed_key(0x80);

// The preview's answer: the manifest's name, or the error's text.
using Answer = std::expected<std::string, std::string>;
// Success carries the manifest's nome, so a case that expects kOpens proves the manifest was
// decrypted and decoded, not merely found.
const Answer kOpens = "Disco";

Answer refused(std::string text) {
    return std::unexpected(std::move(text));
}

// `before_body_buffer` sees the size of every body buffer the preview allocates.
Answer preview(const std::filesystem::path& path, BodyBufferStep before_body_buffer) {
    const auto space = space_of(kMaster);
    auto reader = PackageReader::open(path, std::move(before_body_buffer));
    // Errors from opening and from reading are flattened to the same form, so a case does not show
    // which of the two steps refused the file.
    if (!reader) return refused(reader.error().message());
    const auto manifest = read_export_package(*space, *reader);
    if (!manifest) return refused(manifest.error().message());
    return manifest->nome;
}

// Cuts or pads kKeyObject to the wanted size: 31 drops its last byte, 32 keeps it whole and 33
// adds one 0x55. The record's own length always matches its body, so only the key's size is wrong.
Bytes key_record(std::size_t size) {
    Bytes key_object(kKeyObject.begin(), kKeyObject.end());
    key_object.resize(size, 0x55);
    return record(1, key_object);
}

// The manifest record of a package that kept kKeyObject.
Bytes manifest_under_key_object() {
    // This key depends on both the master key and kKeyObject, so the manifest opens only if the
    // reader kept the DiskKey record that came before it.
    return record(2, sealed_body(manifest_key_of(disk_key_of(kMaster, kKeyObject)),
                                 fixed_manifest_plaintext()));
}

// Leaves out kinds 1 to 4, which are DiskKey, Manifest, State and Chunk.
Bytes every_unknown_kind() {
    Bytes bytes = record(0, Bytes{1});
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int kind = 5; kind <= 255; ++kind) {
        append(bytes, record(static_cast<std::uint8_t>(kind), Bytes{2, 3}));
    }
    return bytes;
}

// The last byte belongs to the sealed body, so the frame stays valid and the failure comes from
// decryption. The expected text is therefore the same as for another account.
Bytes flipped_manifest() {
    Bytes bytes = manifest_record(kMaster);
    bytes.back() ^= 0x01;
    return bytes;
}

// A well-formed sealed blob standing alone as a file. It must be told apart from a package by its
// header, not reported as truncated.
Bytes sealed_record_object() {
    const crypto::SymKey key = fixed_key(0x01);
    const Bytes plaintext = text_bytes("catalogo");
    return crypto::encode_sealed_blob(
        3, crypto::aead_seal_committed(key, crypto::content_nonce(plaintext), {}, plaintext));
}

// The segments are written one after another to form the file. Some cases are valid on purpose and
// expect kOpens, to fix the near side of a limit.
struct MalformedCase {
    const char* name;
    std::vector<Segment> file;
    Answer answer;
};

TEST(PackagePreview, EveryMalformedPackageGivesItsText) {
    const Answer truncated = refused("pacchetto troncato");
    const Answer not_a_package = refused("questo file non è un pacchetto Velmora");
    const Answer no_manifest = refused("pacchetto senza manifesto");
    const Answer other_account = refused("il pacchetto non si apre con questo account");
    const Bytes manifest = manifest_record(kMaster);
    // One byte short of a full 26-byte header, so the answer must be about truncation, not about
    // the format.
    Bytes header_25 = header();
    header_25.pop_back();

    // Limits are tested on both sides. Version 1 opens and version 2 is refused with its number in
    // the text; a body of 0x20000000 bytes is passed over and one of 0x20000001 is refused,
    // although the hole supplies all its bytes. DiskKey sizes 31 and 33 surround the accepted 32.
    const MalformedCase cases[] = {
        {"an empty file", {Bytes{}}, truncated},
        {"a file of 25 bytes", {header_25}, truncated},
        {"VLMR then PACX", {header(1, "PACX"), manifest}, not_a_package},
        {"a sealed-record object", {sealed_record_object()}, not_a_package},
        {"version 0", {header(0), manifest}, kOpens},
        {"version 1", {header(1), manifest}, kOpens},
        {"version 2",
         {header(2), manifest},
         refused("pacchetto in un formato più recente (v2): aggiorna Velmora per aprirlo")},
        {"version 65535",
         {header(65535), manifest},
         refused("pacchetto in un formato più recente (v65535): aggiorna Velmora per aprirlo")},
        {"a length of 0x20000000, passed over",
         {header(), frame(3, 0x20000000), Hole{0x20000000}, manifest},
         kOpens},
        {"a length of 0x20000001",
         {header(), frame(3, 0x20000001), Hole{0x20000001}, manifest},
         refused("record fuori misura: il file non è un pacchetto Velmora valido")},
        {"an end after a kind byte", {header(), Bytes{2}}, truncated},
        {"an end inside a length", {header(), Bytes{2, 0x40, 0}}, truncated},
        {"an end inside a body",
         {header(), Bytes(manifest.begin(), manifest.end() - 1)},
         truncated},
        {"a clean end right after a record", {header(), record(3, Bytes{7})}, no_manifest},
        {"a DiskKey of 31 bytes is ignored", {header(), key_record(31), manifest}, kOpens},
        {"a DiskKey of 32 bytes is kept",
         {header(), key_record(32), manifest_under_key_object()},
         kOpens},
        {"a DiskKey of 33 bytes is ignored", {header(), key_record(33), manifest}, kOpens},
        {"a DiskKey of 31 bytes is not used",
         {header(), key_record(31), manifest_under_key_object()},
         other_account},
        {"a later DiskKey replaces an earlier one",
         {header(), record(1, Bytes(32, 0x11)), key_record(32), manifest_under_key_object()},
         kOpens},
        {"a chunk before the manifest",
         {header(), record(4, Bytes(64, 0)), manifest},
         refused("pacchetto malformato: chunk prima del manifesto")},
        {"kinds 0 and 5 to 255 and a State, skipped",
         {header(), every_unknown_kind(), record(3, Bytes(100, 9)), manifest},
         kOpens},
        {"no manifest", {header()}, no_manifest},
        {"another account", {header(), manifest_record(fixed_key(0x41))}, other_account},
        {"a flipped byte in the manifest", {header(), flipped_manifest()}, other_account},
        {"a manifest body that is no sealed blob",
         {header(), record(2, Bytes{0, 0, 0})},
         refused("io error: unexpected end of file")},
    };

    TempFolder folder;
    for (const MalformedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder.path() / "p.velmora";
        write_package_file(path, test.file);
        // Starts again at zero for each case and stays there if no body buffer is asked for. The
        // bound below is the whole manifest record, frame included.
        std::uint64_t largest = 0;
        EXPECT_EQ(
            preview(path, [&largest](std::uint64_t size) { largest = std::max(largest, size); }),
            test.answer);
        // No body buffer beyond the manifest's: passed-over records are never held.
        EXPECT_LE(largest, manifest.size());
    }
}

TEST(PackagePreview, APackageWrittenRecordByRecordOpensAndStaysUnchanged) {
    TempFolder folder;
    const auto path = folder.path() / "p.velmora";
    const DiskId id = fixed_id();
    const crypto::LockedKey master(kMaster);
    const Bytes state(5000, 0x44);
    {
        // The writer lives in an inner scope, so the file is finished and closed to writing before
        // its bytes and time are noted.
        auto writer = PackageWriter::create(path);
        ASSERT_TRUE(writer);
        const crypto::LockedKey manifest_key =
            derive_manifest_key(state::derive_disk_key_wrap_key(master, kKeyObject, id), id);
        const Bytes body = seal_export_record(manifest_key, encode_manifest(fixed_manifest()));
        ASSERT_TRUE(writer->write(package_header_bytes(id)));
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::DiskKey, {kKeyObject}));
        // The body is handed over in two pieces split at byte 20, yet must read back as one
        // record.
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::Manifest,
                                         {std::span(body).first(20), std::span(body).subspan(20)}));
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::State, {state}));
        const Bytes chunk(100, 0x33);
        const crypto::Digest hash = crypto::content_hash(chunk);
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::Chunk,
                                         {crypto::content_hash(state), hash, chunk}));
        ASSERT_TRUE(writer->finish());
    }
    // The bytes reveal a changed file; the modification time also reveals a rewrite with identical
    // bytes.
    const auto before = storage::read_file(path);
    struct stat stamp_before {};
    ASSERT_EQ(::stat(path.c_str(), &stamp_before), 0);

    const auto space = space_of(kMaster);
    EXPECT_EQ(read_export_package(*space, path), fixed_manifest());

    EXPECT_EQ(storage::read_file(path), before);
    struct stat stamp_after {};
    ASSERT_EQ(::stat(path.c_str(), &stamp_after), 0);
    EXPECT_EQ(stamp_after.st_mtim.tv_sec, stamp_before.st_mtim.tv_sec);
    EXPECT_EQ(stamp_after.st_mtim.tv_nsec, stamp_before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace velmora::transfer::package_preview_test
