/*
 * Checks how a chunk is sealed and opened again. The payload under the encryption is one flag byte
 * and a body: flag 0 for the content as it is, flag 1 for a zstd frame. Some tests seal with
 * seal_chunk and look at the payload through the crypto layer; others encrypt a handwritten
 * payload with craft, to reach states that seal_chunk does not produce. Opening goes through
 * open_both_ways, so each such check covers both the copying and the borrowing opener.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::storage::chunk_seal_test {
namespace {

constexpr std::string_view kAssociatedData = "velmora-chunk-v1";

crypto::ByteView associated_data() {
    return {reinterpret_cast<const std::uint8_t*>(kAssociatedData.data()), kAssociatedData.size()};
}

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes on each
// platform and the sizes of the frames made from them can be relied on. Each byte is the low end
// of one 32-bit draw.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Level 3 has to stay equal to the level seal_chunk uses, because one test compares the two frames
// byte for byte. ZSTD_compressBound gives room for the worst case, and the vector is then cut to
// the real size.
std::vector<std::uint8_t> zstd_frame(std::span<const std::uint8_t> content) {
    std::vector<std::uint8_t> frame(ZSTD_compressBound(content.size()));
    const std::size_t size =
        ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return frame;
}

// A frame that does not record its content size: the decoder learns it only by decoding.
std::vector<std::uint8_t> zstd_frame_without_size(std::span<const std::uint8_t> content) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // With the whole input given in one ending call, zstd knows the size and would write it in the
    // header unless this flag is off.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::vector<std::uint8_t> frame(ZSTD_compressBound(content.size()) + 64);
    ZSTD_inBuffer input{content.data(), content.size(), 0};
    ZSTD_outBuffer output{frame.data(), frame.size(), 0};
    std::size_t pending = 0;
    do {
        // A result above zero means that part of the frame is still to be flushed, so the call
        // repeats until it returns 0 or an error.
        pending = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    } while (pending != 0 && !ZSTD_isError(pending));
    EXPECT_FALSE(ZSTD_isError(pending));
    ZSTD_freeCCtx(context);
    frame.resize(output.pos);
    return frame;
}

// Lays out a payload as the opener expects it: the flag first, then the body, which may be empty.
std::vector<std::uint8_t> with_flag(std::uint8_t flag, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> payload{flag};
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

// Content whose zstd frame is exactly as long as itself: random bytes, then a zero run long
// enough to pay for the frame's overhead and no longer.
std::optional<std::vector<std::uint8_t>> content_with_frame_of_equal_length() {
    const auto prefix = random_bytes(200, 5);
    // Each added zero makes the content a byte longer while the frame hardly grows, so the frame
    // starts out longer than the content and the gap closes step by step. The search gives up
    // after 255 zeros and returns nullopt, which the caller must check.
    for (std::size_t zeros = 0; zeros < 256; ++zeros) {
        auto content = prefix;
        content.resize(prefix.size() + zeros, 0);
        if (zstd_frame(content).size() == content.size()) {
            return content;
        }
    }
    return std::nullopt;
}

// Holds a fixed user key for sealing and the helpers that look below or around seal_chunk. The
// helpers are static because they take the key from the chunk itself, not from the user key.
class ChunkSeal : public ::testing::Test {
  protected:
    // The payload a sealed chunk carries, read with the crypto layer directly.
    static std::vector<std::uint8_t> payload_of(const SealedChunk& sealed) {
        crypto::SealedBlob blob{.nonce = sealed.nonce,
                                .commitment = sealed.commitment,
                                .ciphertext = sealed.ciphertext};
        auto payload = crypto::aead_open_committed(sealed.key, blob, associated_data());
        EXPECT_TRUE(payload.has_value());
        // A failed opening is reported above and yields an empty payload, so a caller that reads
        // the flag has to check for emptiness first.
        return payload.value_or(std::vector<std::uint8_t>{});
    }

    // A chunk whose payload is written by hand, as a damaged or hostile store could return.
    struct Crafted {
        crypto::SymKey key{};
        crypto::SealedBlob blob;
    };
    // Key and nonce are fixed, which makes a crafted chunk the same in each run. The encryption
    // and the commitment are genuine, so opening gets past both and what is tested is the reading
    // of the payload.
    static Crafted craft(std::span<const std::uint8_t> payload) {
        Crafted crafted;
        crafted.key.fill(0x5A);
        crypto::Nonce nonce{};
        nonce.fill(0x01);
        crafted.blob = crypto::aead_seal_committed(crafted.key, nonce, associated_data(), payload);
        return crafted;
    }
    // Opens the sealed bytes into a copy and in the buffer they were decrypted in, which must
    // come to the same.
    static std::expected<std::vector<std::uint8_t>, StorageError> open_both_ways(
        crypto::KeyView key, const std::vector<std::uint8_t>& ciphertext,
        const crypto::Commitment& commitment, const crypto::Nonce& nonce) {
        auto copied = open_chunk(key, ciphertext, commitment, nonce);
        const auto in_place = open_borrowed_chunk(key, ciphertext, commitment, nonce);
        // Three outcomes are told apart: both opened and the bytes must agree, one opened and the
        // other did not, which fails on has_value, or both refused and the errors must agree. The
        // copied result is returned to stand for the two.
        if (in_place && copied) {
            EXPECT_TRUE(std::ranges::equal(in_place->plaintext(), *copied));
        } else {
            EXPECT_EQ(in_place.has_value(), copied.has_value());
            if (!in_place && !copied) {
                EXPECT_EQ(in_place.error(), copied.error());
            }
        }
        return copied;
    }

    static std::expected<std::vector<std::uint8_t>, StorageError> open_crafted(
        std::span<const std::uint8_t> payload) {
        const Crafted crafted = craft(payload);
        return open_both_ways(crafted.key, crafted.blob.ciphertext, crafted.blob.commitment,
                              crafted.blob.nonce);
    }

    static std::expected<std::vector<std::uint8_t>, StorageError> open(const SealedChunk& sealed) {
        return open_both_ways(sealed.key, sealed.ciphertext, sealed.commitment, sealed.nonce);
    }

    crypto::SymKey user_key_ = [] {
        crypto::SymKey key;
        key.fill(0x42);
        return key;
    }();
};

// The table sits on both sides of each threshold. Repeated bytes are left as they are at 63 and
// compressed from 64, and a frame of the same length as the content loses the tie, so flag 1
// implies a real saving.
TEST_F(ChunkSeal, CompressesOnlyWhenThatSavesAByte) {
    const auto equal_length = content_with_frame_of_equal_length();
    ASSERT_TRUE(equal_length.has_value());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> plaintext;
        std::uint8_t flag;
    };
    const std::vector<Case> cases{
        {"empty", {}, 0},
        {"63 repeated bytes", std::vector<std::uint8_t>(63, 'a'), 0},
        {"64 repeated bytes", std::vector<std::uint8_t>(64, 'a'), 1},
        {"random bytes", random_bytes(100'000, 1), 0},
        {"frame as long as the content", *equal_length, 0},
        {"a megabyte of text", std::vector<std::uint8_t>(1 << 20, 'x'), 1},
    };
    for (const auto& [name, plaintext, flag] : cases) {
        SCOPED_TRACE(name);
        const SealedChunk sealed = seal_chunk(user_key_, plaintext);
        const auto payload = payload_of(sealed);
        // Even empty content has a payload of one byte, the flag. The check also keeps payload[0]
        // from reading an empty vector when payload_of failed.
        ASSERT_FALSE(payload.empty());
        EXPECT_EQ(payload[0], flag);
        EXPECT_EQ(open(sealed), plaintext);
    }
}

// Equal content under one user key gives the same id, which lets a repeated chunk be recognised.
// Another user key changes the id, key, commitment and ciphertext, so the match does not reach
// across users.
TEST_F(ChunkSeal, SealingIsDeterministicAndKeyedByTheUserKey) {
    const auto plaintext = random_bytes(5000, 2);
    const SealedChunk first = seal_chunk(user_key_, plaintext);
    const SealedChunk again = seal_chunk(user_key_, plaintext);
    EXPECT_EQ(again.ciphertext, first.ciphertext);
    EXPECT_EQ(again.commitment, first.commitment);
    EXPECT_EQ(again.nonce, first.nonce);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.key, first.key);

    crypto::SymKey other_key;
    other_key.fill(0x43);
    const SealedChunk other = seal_chunk(other_key, plaintext);
    EXPECT_NE(other.id, first.id);
    EXPECT_NE(other.key, first.key);
    EXPECT_NE(other.commitment, first.commitment);
    EXPECT_NE(other.ciphertext, first.ciphertext);
    EXPECT_EQ(other.nonce, first.nonce);  // a hash of the plaintext alone
}

// The nonce follows the plaintext alone, so the payload must too: the frame is zstd's own at
// level 3 whatever the compressor handed out compressed before, on any thread.
TEST_F(ChunkSeal, TheFrameDoesNotDependOnWhatWasCompressedBefore) {
    std::vector<std::uint8_t> text(5000);
    // Eight letters repeat, each raised by 0, 1 or 2 depending on the block of 997 positions. The
    // text compresses well yet is not a single run, so leftover compressor state would have
    // something to change.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = "velmora "[i % 8] + (i / 997) % 3;
    const std::vector<std::uint8_t> expected = zstd_frame(text);
    // Drops the flag byte, so what remains can be compared with a bare zstd frame.
    const auto frame_of = [&](const SealedChunk& sealed) {
        const auto payload = payload_of(sealed);
        EXPECT_EQ(payload.at(0), 1);
        return std::vector<std::uint8_t>(payload.begin() + 1, payload.end());
    };
    (void)seal_chunk(user_key_, std::vector<std::uint8_t>(1 << 20, 'x'));
    // The megabyte sealed just above leaves its traces in a reused compressor; the frame of the
    // text must not show them.
    EXPECT_EQ(frame_of(seal_chunk(user_key_, text)), expected);

    std::vector<std::vector<std::uint8_t>> frames(4);
    std::vector<std::thread> sealers;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // its own element of frames, whose size is already set, so no lock is needed. Each also
        // compresses different random bytes first, to give the compressors different pasts.
        sealers.emplace_back([&, i] {
            (void)seal_chunk(user_key_, random_bytes(300'000, static_cast<std::uint32_t>(i)));
            frames[i] = frame_of(seal_chunk(user_key_, text));
        });
    }
    for (std::thread& sealer : sealers) sealer.join();
    for (const auto& frame : frames) EXPECT_EQ(frame, expected);
}

// The two errors tell which check refused. A wrong key does not fit the commitment, while a
// changed ciphertext under the right key passes the commitment and fails authentication.
TEST_F(ChunkSeal, AWrongKeyOrADamagedByteIsRefused) {
    const SealedChunk sealed = seal_chunk(user_key_, random_bytes(1000, 3));

    crypto::SymKey wrong_key = sealed.key;
    wrong_key[0] ^= 1;
    EXPECT_EQ(open_both_ways(wrong_key, sealed.ciphertext, sealed.commitment, sealed.nonce),
              std::unexpected(StorageError::from_crypto(crypto::CryptoError::CommitmentMismatch)));

    for (const std::size_t position :
         {std::size_t{0}, sealed.ciphertext.size() / 2, sealed.ciphertext.size() - 1}) {
        // Each round starts from a fresh copy, so a single bit differs at the first, middle or
        // last byte.
        auto damaged = sealed.ciphertext;
        damaged[position] ^= 0x80;
        EXPECT_EQ(open_both_ways(sealed.key, damaged, sealed.commitment, sealed.nonce),
                  std::unexpected(StorageError::from_crypto(crypto::CryptoError::AeadAuth)))
            << "byte " << position;
    }
}

// An empty payload or an unknown flag is invalid input, since there is no known way to read the
// body. Once the flag says zstd, what goes wrong is a compression error instead.
TEST_F(ChunkSeal, AMalformedPayloadIsRefused) {
    const std::vector<std::uint8_t> body{1, 2, 3};
    EXPECT_EQ(open_crafted({}).error(), StorageError::invalid_input());
    EXPECT_EQ(open_crafted(with_flag(2, body)).error(), StorageError::invalid_input());
    EXPECT_EQ(open_crafted(with_flag(0xFF, body)).error(), StorageError::invalid_input());

    const auto not_a_frame = open_crafted(with_flag(1, body));
    // Calling error() on an expected that holds a value is undefined, so the test stops here if
    // the opening succeeded.
    ASSERT_FALSE(not_a_frame.has_value());
    EXPECT_EQ(not_a_frame.error().kind, StorageErrorKind::Compression);

    auto truncated = zstd_frame(random_bytes(1000, 4));
    truncated.pop_back();
    EXPECT_EQ(open_crafted(with_flag(1, truncated)).error().kind, StorageErrorKind::Compression);
    // A zstd flag with nothing behind it is refused and not taken for empty content, which is
    // sealed under flag 0.
    EXPECT_EQ(open_crafted(with_flag(1, {})).error().kind, StorageErrorKind::Compression);
}

// The limit holds for the output as a whole, whichever way its size becomes known. Content of
// exactly kMaxChunkPlaintext opens, and one byte more is refused both when the frame header
// declares it and when it shows only during decoding.
TEST_F(ChunkSeal, DecompressionStopsAtTheLargestChunk) {
    const std::vector<std::uint8_t> at_cap(kMaxChunkPlaintext, 0);
    const std::vector<std::uint8_t> past_cap(kMaxChunkPlaintext + 1, 0);
    const std::vector<std::uint8_t> three_mib(3 << 20, 0);
    // Each frame holds 3 MiB and fits under the 4 MiB limit alone, but together they make 6 MiB.
    // The first declares its size and the second does not, so adding up headers would not be
    // enough to find the excess.
    auto two_frames = zstd_frame(three_mib);
    const auto second = zstd_frame_without_size(three_mib);
    two_frames.insert(two_frames.end(), second.begin(), second.end());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> frames;
        std::optional<std::size_t> opened_size;  // none: refused as too large
    };
    const std::vector<Case> cases{
        {"declared, at the cap", zstd_frame(at_cap), at_cap.size()},
        {"undeclared, at the cap", zstd_frame_without_size(at_cap), at_cap.size()},
        {"declared, one byte past", zstd_frame(past_cap), std::nullopt},
        {"undeclared, one byte past", zstd_frame_without_size(past_cap), std::nullopt},
        {"two frames past the cap together", two_frames, std::nullopt},
    };
    for (const auto& [name, frames, opened_size] : cases) {
        SCOPED_TRACE(name);
        const auto opened = open_crafted(with_flag(1, frames));
        if (opened_size) {
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            EXPECT_EQ(opened->size(), *opened_size);
        } else {
            ASSERT_FALSE(opened.has_value());
            // The same message is expected on each path, so a refusal from the header and one in
            // the middle of decoding look alike to the caller.
            EXPECT_EQ(opened.error(),
                      StorageError::compression("il contenuto decompresso supera 4194304 byte"));
        }
    }
}

}  // namespace
}  // namespace velmora::storage::chunk_seal_test
