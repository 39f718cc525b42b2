/*
 * Turns a manifest into bytes and back through the shared record codec, rewording a decoding
 * failure as a package error so that it reads like the other failures of a package.
 */
#include <velmora/transfer/manifest_codec.hpp>
#include <velmora/transfer/package_error.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::transfer {

std::vector<std::uint8_t> encode_manifest(const state::Manifesto& manifest) {
    return encode_record(manifest);
}

std::expected<state::Manifesto, state::CoreError> decode_manifest(
    std::span<const std::uint8_t> bytes) {
    auto manifest = decode_record<state::Manifesto>(bytes);
    if (!manifest) return std::unexpected(package_error(manifest.error().message()));
    return std::move(*manifest);
}

}  // namespace velmora::transfer
