// Reading, writing, flushing and sizing files through an open.

#include <thread>
#include <velmora/engine/content_stream.hpp>

#include "drive_fixture.hpp"

namespace velmora::mount::drive_data_test {
namespace {

using testing::bytes_of;
using testing::DriveTest;
using winfsp::NtStatus;

// Bytes that differ from their neighbours: byte i is i * step.
std::string patterned(std::size_t size, unsigned step) {
    std::string content(size, '\0');
    // The cast keeps the low eight bits: with step 7, byte 37 is 259 and is stored as 3. With an
    // odd step the pattern repeats every 256 bytes.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * step);
    return content;
}

TEST_F(DriveTest, WriteToEndOfFileAppendsAfterWhatTheHandleWrote) {
    const auto created = drive_.create(u"\\log.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("abc")));
    // The offset of 0 must be ignored because the last argument asks for a write to the end of the
    // file. Taken literally, it would put "def" over "abc" and leave the size at 3.
    const auto appended = drive_.write(created->handle, 0, bytes_of("def"), true);
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->file_info.file_size, 6u);
    drive_.close(created->handle);
    EXPECT_EQ(content_of(u"\\log.txt"), "abcdef");
}

TEST_F(DriveTest, ALargeFilesWritesAreCutIntoPiecesOnceAnswered) {
    const auto created = drive_.create(u"\\big.bin", 0, kReadWrite);
    ASSERT_TRUE(created);
    std::string content(10 << 20, '\0');
    // The values run 0, 4, 8, 13 and repeat every 7 * 256 = 1792 bytes. That does not divide the 1
    // MiB write size, so pieces put back in the wrong order would change the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 / 7);
    constexpr std::size_t kWrite = 1 << 20;
    for (std::size_t at = 0; at < content.size(); at += kWrite) {
        // Ten writes of exactly 1 MiB. `subspan` needs the whole count to lie inside the content,
        // so the total must stay a multiple of `kWrite`.
        ASSERT_TRUE(drive_.write(created->handle, at, bytes_of(content).subspan(at, kWrite)));
    }
    // Settled by the drive's settler, with no further write to do it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        {
            // The lock covers a single look at the handle and ends with this scope, before the
            // sleep, so that the drive's own threads can take the mutex between two looks.
            std::lock_guard lock(fs_->mutex);
            const auto& bytes = state().handles.at(created->handle).content->bytes;
            const auto* streamed = std::get_if<fs::Streamed>(&bytes);
            // `get_if` gives null for any other alternative, so the content must be held as
            // `Streamed` at every look, not just at the end.
            ASSERT_NE(streamed, nullptr);
            // Both halves are needed: the cleared flag says that no settling is outstanding, and
            // an end above 0 says that the stream has really taken bytes.
            settled = !streamed->settle_due && streamed->stream->end() > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop also ends when the 20 seconds run out, and this check tells the two endings apart.
    EXPECT_TRUE(settled);
    drive_.close(created->handle);
    EXPECT_EQ(content_of(u"\\big.bin"), content);
}

TEST_F(DriveTest, ReadsOfStoredContentAndPastTheEnd) {
    const std::string content = patterned(300'000, 7);
    make_file(u"\\data.bin", content);
    const auto opened = drive_.open(u"\\data.bin", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(opened);
    std::vector<std::uint8_t> middle(1000);
    // The offset is not a multiple of 256, so a read from the wrong place shows: the byte at
    // 150,000 is 144 (1,050,000 modulo 256), while the byte at 0 is 0.
    ASSERT_EQ(drive_.read(opened->handle, 150'000, middle).value_or(0), 1000u);
    // The content is cast to unsigned before comparing, because where `char` is signed a byte of
    // 144 reads as -112 and would never match.
    EXPECT_TRUE(
        std::equal(middle.begin(), middle.end(), content.begin() + 150'000,
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    // A read that starts past the end succeeds with 0 bytes. The fallback of 99 keeps a failed
    // read from looking the same.
    EXPECT_EQ(drive_.read(opened->handle, 400'000, middle).value_or(99), 0u);
}

// A held read gives the stored bytes where the plaintext cache keeps them, the same memory for
// every read, rather than a copy: the first read too, which waits for their load.
TEST_F(DriveTest, AHeldReadIsTheCachesOwnBytes) {
    const std::string content = patterned(300'000, 13);
    make_file(u"\\held.bin", content);
    const auto opened = drive_.open(u"\\held.bin", 0, winfsp::kFileGenericRead);
    ASSERT_TRUE(opened);
    // A held read may come in several pieces, so they are joined in order before the comparison
    // with the content.
    const auto joined = [](const winfsp::HeldRead& held) {
        std::string bytes;
        for (const auto piece : held.pieces) bytes.append(piece.begin(), piece.end());
        return bytes;
    };
    // Every held read is kept until the addresses are compared. If one were released early, its
    // memory could be reused at the same address and the pointers would match without any sharing.
    std::vector<winfsp::HeldRead> reads;
    for (int i = 0; i < 3; ++i) {
        auto held = drive_.read_held(opened->handle, 1000, 200'000);
        ASSERT_TRUE(held);
        EXPECT_EQ(joined(*held), content.substr(1000, 200'000));
        reads.push_back(std::move(*held));
    }
    EXPECT_EQ(reads[0].pieces.front().data(), reads[1].pieces.front().data());
    EXPECT_EQ(reads[1].pieces.front().data(), reads[2].pieces.front().data());
    drive_.close(opened->handle);
}

TEST_F(DriveTest, FlushStoresOnlyWhatChanged) {
    const auto created = drive_.create(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("x")));
    dirty_->store(false);
    ASSERT_TRUE(drive_.flush(created->handle));
    EXPECT_TRUE(dirty_->load());
    dirty_->store(false);
    // Nothing was written since the previous flush, so this one must succeed without setting the
    // flag again.
    ASSERT_TRUE(drive_.flush(created->handle));
    EXPECT_FALSE(dirty_->load());
}

TEST_F(DriveTest, AllocationSizeOnlyEverCutsTheFile) {
    const auto created = drive_.create(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("0123456789")));
    // The last argument selects the allocation size. A request for 1 MiB leaves the 10 bytes alone
    // and 4 cuts the file to 4. The same call with false sets the real size, so 8 makes the file
    // grow again.
    EXPECT_EQ(drive_.set_file_size(created->handle, 1 << 20, true).value().file_size, 10u);
    EXPECT_EQ(drive_.set_file_size(created->handle, 4, true).value().file_size, 4u);
    EXPECT_EQ(drive_.set_file_size(created->handle, 8, false).value().file_size, 8u);
    drive_.close(created->handle);
    // The four bytes regained by growing read as zeros, not as the old "4567". The explicit length
    // of 8 is needed because a string built from the literal alone would stop at its first zero
    // byte.
    EXPECT_EQ(content_of(u"\\a.txt"), std::string("0123\0\0\0\0", 8));
}

TEST_F(DriveTest, OverwriteEmptiesTheFile) {
    make_file(u"\\a.txt", "full of words");
    const auto opened = drive_.open(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(opened);
    const auto info = drive_.overwrite(opened->handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_size, 0u);
    // The allocation must drop to 0 together with the size, already in the answer to the overwrite
    // and before the close.
    EXPECT_EQ(info->allocation_size, 0u);
    drive_.close(opened->handle);
    EXPECT_EQ(content_of(u"\\a.txt"), "");
}

TEST_F(DriveTest, APagingWriteNeverMovesTheEndOfTheFile) {
    const auto created = drive_.create(u"\\a.txt", 0, kReadWrite);
    ASSERT_TRUE(created);
    ASSERT_TRUE(drive_.write(created->handle, 0, bytes_of("1234")));
    // The last argument marks a paging write, which is clipped to the current size: from offset 2
    // of a 4-byte file only 4 - 2 = 2 of the 6 bytes fit, so "ab" replaces "34" and the rest is
    // dropped.
    const auto paged = drive_.write(created->handle, 2, bytes_of("abcdef"), false, true);
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->bytes, 2u);
    EXPECT_EQ(paged->file_info.file_size, 4u);
    drive_.close(created->handle);
    EXPECT_EQ(content_of(u"\\a.txt"), "12ab");
}

}  // namespace
}  // namespace velmora::mount::drive_data_test
