/*
 * Decodes through a fixed buffer, appending each filled part to the result until the stream ends.
 */
#include "brotli_stream.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace velmora::desktop {

std::optional<std::string> brotli_decompressed(std::string_view stream) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_in = stream.size();
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is what the decoder left unused: with 60000 of 65536 left, 5536 bytes are
        // appended.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return std::nullopt;
            return out;
        }
        // The whole input was offered at the first call, so a request for more means a truncated
        // stream; only a full buffer is worth another round.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

}  // namespace velmora::desktop
