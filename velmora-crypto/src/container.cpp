#include <algorithm>
#include <velmora/crypto/container.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::crypto {
namespace {

constexpr std::uint16_t kOldestReadableVersion = 1;

bool starts_with_magic(ByteView bytes) {
    return bytes.size() >= kContainerMagic.size() &&
           std::ranges::equal(bytes.first(kContainerMagic.size()), kContainerMagic);
}

}  // namespace

ContainerHeader sealed_header_word(std::uint16_t version) {
    ContainerHeader header{};
    std::ranges::copy(kContainerMagic, header.begin());
    header[4] = static_cast<std::uint8_t>(version);
    header[5] = static_cast<std::uint8_t>(version >> 8);
    return header;
}

std::vector<std::uint8_t> build_sealed_aad(std::string_view label, std::uint16_t version) {
    const ContainerHeader header = sealed_header_word(version);
    std::vector<std::uint8_t> aad(label.begin(), label.end());
    aad.insert(aad.end(), header.begin(), header.end());
    return aad;
}

std::expected<ParsedContainer, HeaderError> parse_sealed_header(ByteView stored) {
    if (!starts_with_magic(stored)) {
        return std::unexpected(HeaderError::unrecognised());
    }
    if (stored.size() < kContainerHeaderSize) {
        return std::unexpected(HeaderError::truncated());
    }
    const auto version = static_cast<std::uint16_t>(stored[4] | (stored[5] << 8));
    if (version < kOldestReadableVersion) {
        return std::unexpected(HeaderError::unsupported(version));
    }
    if (version > kCurrentContainerVersion) {
        return std::unexpected(HeaderError::newer(version));
    }
    return ParsedContainer{.version = version, .body = stored.subspan(kContainerHeaderSize)};
}

std::vector<std::uint8_t> encode_sealed_blob(std::uint16_t version, const SealedBlob& blob) {
    const ContainerHeader header = sealed_header_word(version);
    std::vector<std::uint8_t> out;
    out.reserve(kContainerHeaderSize + encoded_size(blob));
    out.assign(header.begin(), header.end());
    append_record(out, blob);
    return out;
}

std::vector<std::uint8_t> serialize_sealed_blob(const SealedBlob& blob) {
    return encode_record(blob);
}

std::expected<SealedBlob, EncodingError> visit_sealed_blob(ByteView body) {
    return decode_record<SealedBlob>(body);
}

std::expected<std::optional<SealedBlob>, EncodingError> read_optional_sealed_blob(ByteView bytes) {
    return decode_record<std::optional<SealedBlob>>(bytes);
}

}  // namespace velmora::crypto
