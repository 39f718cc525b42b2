#include <fmt/format.h>
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/crypto/chunk_keys.hpp>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::storage {

namespace {

constexpr std::string_view kChunkAssociatedData = "velmora-chunk-v1";
constexpr std::uint8_t kRawPayload = 0;
constexpr std::uint8_t kZstdPayload = 1;
constexpr std::size_t kMinCompressible = 64;
constexpr int kCompressionLevel = 3;
// A frame's window may not exceed twice the largest chunk: a frame that asks for more cannot be
// ours and would only make the decoder allocate.
constexpr int kMaxWindowLog = 23;
constexpr std::size_t kFirstOutputSize = 64 * 1024;

using Compressor = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// The compression contexts not in use, the one put back last handed out first. Building a
// context costs more than compressing a small chunk, and one whose tables were touched a
// moment ago compresses a small chunk several times faster than one left cold. The drive's
// requests come on any of its threads: with a context per thread, each one's tables went cold
// between its turns.
class CompressorPool {
  public:
    Compressor take() {
        const std::lock_guard guard(lock_);
        if (idle_.empty()) return {ZSTD_createCCtx(), &ZSTD_freeCCtx};
        Compressor context = std::move(idle_.back());
        idle_.pop_back();
        return context;
    }
    void give_back(Compressor context) {
        const std::lock_guard guard(lock_);
        idle_.push_back(std::move(context));
    }

  private:
    std::mutex lock_;
    std::vector<Compressor> idle_;
};

// Never destroyed: a thread still sealing while the process exits finds it standing.
CompressorPool& compressors() {
    static CompressorPool* const pool = new CompressorPool;
    return *pool;
}

std::size_t compress(std::span<std::uint8_t> frame, std::span<const std::uint8_t> plaintext) {
    Compressor context = compressors().take();
    const std::size_t size =
        ZSTD_compressCCtx(context.get(), frame.data(), frame.size(), plaintext.data(),
                          plaintext.size(), kCompressionLevel);
    compressors().give_back(std::move(context));
    return size;
}

crypto::ByteView associated_data() {
    return {reinterpret_cast<const std::uint8_t*>(kChunkAssociatedData.data()),
            kChunkAssociatedData.size()};
}

// The payload: `flag`, then `body`, with room for the tag after it so that it is sealed in
// place.
std::vector<std::uint8_t> payload(std::uint8_t flag, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1 + body.size() + crypto::kAeadTagSize);
    bytes.push_back(flag);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The flag byte and one zstd frame when that is strictly shorter than the plaintext, else the
// flag byte and the plaintext.
std::vector<std::uint8_t> payload_of(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() >= kMinCompressible) {
        // A frame that does not fit in fewer bytes than the plaintext is not kept, so the
        // compressor is not given room for one. Its buffer is left unfilled: only what the
        // compressor wrote is ever read.
        const std::size_t room = plaintext.size() - 1;
        const auto frame = std::make_unique_for_overwrite<std::uint8_t[]>(room);
        const std::size_t frame_size = compress({frame.get(), room}, plaintext);
        if (!ZSTD_isError(frame_size)) return payload(kZstdPayload, {frame.get(), frame_size});
    }
    return payload(kRawPayload, plaintext);
}

StorageError too_large() {
    return StorageError::compression(
        fmt::format("il contenuto decompresso supera {} byte", kMaxChunkPlaintext));
}

StorageError zstd_failure(std::size_t code) {
    return StorageError::compression(ZSTD_getErrorName(code));
}

void grow_to(ByteBuffer& buffer, std::size_t size) {
    buffer.reserve(size);  // exactly `size`, not the doubling resize() would pick
    buffer.resize(size);
}

// The first output size: the declared content size when it fits the cap, one byte more so a
// frame that is exactly that long finishes without regrowing. The declaration is a hint only.
std::size_t first_output_size(std::span<const std::uint8_t> frame) {
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
        declared > kMaxChunkPlaintext) {
        return kFirstOutputSize;
    }
    return static_cast<std::size_t>(declared) + 1;
}

// Streams the frames of `body` into a buffer that never holds more than the cap plus one
// byte: reaching that byte proves the content too large, whatever the frame declared.
std::expected<ByteBuffer, StorageError> decompress_bounded(std::span<const std::uint8_t> body) {
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder(ZSTD_createDCtx(),
                                                                       &ZSTD_freeDCtx);
    if (!decoder) {
        return std::unexpected(StorageError::compression("decompressore non disponibile"));
    }
    const std::size_t window_set =
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
    if (ZSTD_isError(window_set)) {
        return std::unexpected(zstd_failure(window_set));
    }
    constexpr std::size_t kHardLimit = kMaxChunkPlaintext + 1;
    ByteBuffer out;
    grow_to(out, first_output_size(body));
    ZSTD_inBuffer input{body.data(), body.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        const std::size_t pending = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(pending)) {
            return std::unexpected(zstd_failure(pending));
        }
        if (output.pos > kMaxChunkPlaintext) {
            return std::unexpected(too_large());
        }
        if (pending == 0 && input.pos == input.size) {
            break;
        }
        if (output.pos == output.size) {
            grow_to(out, std::min(kHardLimit, out.size() * 2));
            output.dst = out.data();
            output.size = out.size();
        } else if (input.pos == input.size) {
            return std::unexpected(StorageError::compression("frame zstd incompleto"));
        }
    }
    out.resize(output.pos);
    return out;
}

// The plaintext within an opened payload: past the flag byte in the payload's own buffer when
// it is stored raw.
std::expected<OpenedChunk, StorageError> plaintext_of(
    std::expected<ByteBuffer, crypto::CryptoError> payload) {
    if (!payload) {
        return std::unexpected(StorageError::from_crypto(payload.error()));
    }
    if (payload->empty()) {
        return std::unexpected(StorageError::invalid_input());
    }
    switch ((*payload)[0]) {
        case kRawPayload:
            return OpenedChunk{.buffer = std::move(*payload), .first = 1};
        case kZstdPayload: {
            auto plaintext = decompress_bounded(std::span(*payload).subspan(1));
            if (!plaintext) return std::unexpected(std::move(plaintext.error()));
            return OpenedChunk{.buffer = std::move(*plaintext), .first = 0};
        }
        default:
            return std::unexpected(StorageError::invalid_input());
    }
}

}  // namespace

SealedChunk seal_chunk(crypto::KeyView user_chunk_key, std::span<const std::uint8_t> plaintext) {
    const crypto::ChunkIdAndKey derived =
        crypto::derive_chunk_id_and_key(user_chunk_key, plaintext);
    SealedChunk sealed;
    sealed.id = Hash{derived.id};
    sealed.key = derived.key;
    sealed.nonce = crypto::content_nonce(plaintext);
    crypto::SealedBlob blob = crypto::aead_seal_committed(sealed.key, sealed.nonce,
                                                          associated_data(), payload_of(plaintext));
    sealed.commitment = blob.commitment;
    sealed.ciphertext = std::move(blob.ciphertext);
    return sealed;
}

std::expected<OpenedChunk, StorageError> open_borrowed_chunk(
    crypto::KeyView chunk_key, std::span<const std::uint8_t> ciphertext,
    const crypto::Commitment& commitment, const crypto::Nonce& nonce, ByteBuffer output) {
    return plaintext_of(crypto::aead_open_committed_into(
        std::move(output), chunk_key, nonce, commitment, ciphertext, associated_data()));
}

std::expected<std::vector<std::uint8_t>, StorageError> open_chunk(
    crypto::KeyView chunk_key, std::span<const std::uint8_t> ciphertext,
    const crypto::Commitment& commitment, const crypto::Nonce& nonce) {
    auto opened = open_borrowed_chunk(chunk_key, ciphertext, commitment, nonce);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::span<const std::uint8_t> plaintext = opened->plaintext();
    std::vector<std::uint8_t> copy(plaintext.begin(), plaintext.end());
    ::explicit_bzero(opened->buffer.data(), opened->buffer.size());
    return copy;
}

}  // namespace velmora::storage
