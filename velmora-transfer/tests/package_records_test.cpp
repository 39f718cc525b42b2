/*
 * Tests the record layer beneath packages: writing records from several pieces, reading them back,
 * and reporting failures of the system or of the file. The round trip compares the file with bytes
 * assembled by hand before it reads anything, so a writer and reader that were wrong in the same
 * way would still be caught. The last test watches buffer requests to show that a huge declared
 * length is checked against the bytes left before memory is asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/package_preview.hpp>
#include <velmora/transfer/package_records.hpp>

#include "package_fixtures.hpp"

namespace velmora::transfer::package_records_test {
namespace {

using namespace testing;
using storage::testing::TempFolder;

// Byte i is seed + 7i modulo 256, so filled(3, 1) gives 1, 8, 15. Neighbouring bytes differ, which
// makes lost or shifted bytes show up.
Bytes filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

Bytes file_bytes(const std::filesystem::path& path) {
    auto bytes = storage::read_file(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    return std::move(*bytes);
}

// The largest body buffer asked for by the readers given its step.
class LargestBuffer {
  public:
    LargestBuffer() = default;
    // The step captures this, so a copy would not receive the sizes, and the object must outlive
    // every reader that was given its step.
    LargestBuffer(const LargestBuffer&) = delete;
    LargestBuffer& operator=(const LargestBuffer&) = delete;

    [[nodiscard]] BodyBufferStep step() {
        return [this](std::uint64_t size) { largest_ = std::max(largest_, size); };
    }
    [[nodiscard]] std::uint64_t largest() const { return largest_; }

  private:
    std::uint64_t largest_ = 0;
};

// Pieces smaller and larger than the 8 KiB buffers, so frames and bodies cross them.
TEST(PackageRecords, RecordsAreWrittenPieceByPieceAndReadBack) {
    TempFolder folder;
    const auto path = folder.path() / "p.velmora";
    const Bytes small = filled(3, 1), large = filled(20000, 2), half = filled(5000, 3);
    {
        auto writer = PackageWriter::create(path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(package_header_bytes(fixed_id())));
        // The empty third piece adds nothing: the frame must declare 3 + 20000 + 0 = 20003 bytes.
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::Manifest, {small, large, {}}));
        // A kind without a name and without a body is still written, as a frame of length 0.
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind{200}, {}));
        ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::Chunk, {half, half}));
        ASSERT_TRUE(writer->finish());
    }
    Bytes expected = header();
    append(expected, frame(2, 20003));
    append(expected, small);
    append(expected, large);
    append(expected, frame(200, 0));
    append(expected, frame(4, 10000));
    append(expected, half);
    append(expected, half);
    EXPECT_EQ(file_bytes(path), expected);

    auto reader = PackageReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(read_package_header(*reader));
    Bytes joined = small;
    append(joined, large);
    const auto first = read_package_record(*reader);
    // Two levels are checked: the outer value is missing on an error, the inner one at a clean end
    // of the file.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->kind, PackageRecordKind::Manifest);
    EXPECT_EQ((*first)->body, joined);
    const auto empty = read_package_record(*reader);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->kind, PackageRecordKind{200});
    EXPECT_TRUE((*empty)->body.empty());
    // Passed over, then the clean end right after the last record.
    const auto head = read_package_record_head(*reader);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->length, 10000u);
    // The skip must cover exactly the declared length, or the next read would take body bytes for
    // a frame.
    EXPECT_TRUE(skip_package_body(*reader, (*head)->length));
    const auto end = read_package_record(*reader);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(PackageRecords, AFailedWriteIsReported) {
    // On Linux, writes to /dev/full fail with ENOSPC. The small record still succeeds because it
    // fits in the writer's buffer, so the error appears only when finish() flushes it.
    auto writer = PackageWriter::create("/dev/full");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(write_package_record(*writer, PackageRecordKind::State, {filled(10, 0)}));
    const auto finished = writer->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(),
              std::error_code(ENOSPC, std::system_category()).message());
}

TEST(PackageRecords, AFileThatCannotBeOpenedGivesTheSystemsText) {
    TempFolder folder;
    const auto opened = PackageReader::open(folder.path() / "assente.velmora");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), std::error_code(ENOENT, std::system_category()).message());
}

TEST(PackageRecords, A512MiBBodyWithTenBytesLeftIsTruncatedBeforeAnyBuffer) {
    TempFolder folder;
    const auto path = folder.path() / "p.velmora";
    // 0x20000000 is the largest length accepted, so the size limit does not stop this record; only
    // the ten bytes that remain can.
    Bytes after_length = frame(2, 0x20000000);
    append(after_length, filled(10, 4));
    write_package_file(path, {header(), after_length});

    LargestBuffer buffers;
    auto reader = PackageReader::open(path, buffers.step());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(read_package_header(*reader));
    const auto record = read_package_record(*reader);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), "pacchetto troncato");

    // The key does not matter here, because the file is refused before anything is decrypted.
    const auto space = space_of(fixed_key(0x30));
    auto preview_reader = PackageReader::open(path, buffers.step());
    ASSERT_TRUE(preview_reader);
    const auto preview = read_export_package(*space, *preview_reader);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message(), "pacchetto troncato");
    // Both readers report to the same object, so this covers the plain record read and the preview
    // together.
    EXPECT_LE(buffers.largest(), 10u);
}

}  // namespace
}  // namespace velmora::transfer::package_records_test
