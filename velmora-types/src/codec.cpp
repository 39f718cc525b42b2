#include <velmora/types/codec.hpp>

#include "utf8.hpp"

namespace velmora {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A u64 count and the bytes it covers, checked against the input before anything is copied.
std::expected<std::span<const std::uint8_t>, EncodingError> read_counted(Decoder& decoder) {
    const auto count = detail::read_count(decoder);
    if (!count) {
        return std::unexpected(count.error());
    }
    return decoder.take_counted(*count);
}

}  // namespace

void Codec<bool>::write(Encoder& encoder, const bool& value) {
    encoder.write_le<std::uint8_t>(value ? 1 : 0);
}

std::expected<bool, EncodingError> Codec<bool>::read(Decoder& decoder) {
    const auto byte = decoder.read_le<std::uint8_t>();
    if (!byte) {
        return std::unexpected(byte.error());
    }
    if (*byte > 1) {
        return std::unexpected(EncodingError::invalid_bool(*byte));
    }
    return *byte == 1;
}

void Codec<std::string>::write(Encoder& encoder, const std::string& text) {
    detail::write_count(encoder, text.size());
    encoder.write_bytes(as_bytes(text));
}

std::expected<std::string, EncodingError> Codec<std::string>::read(Decoder& decoder) {
    const auto bytes = read_counted(decoder);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (auto valid = check_utf8(*bytes); !valid) {
        return std::unexpected(valid.error());
    }
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void Codec<std::vector<std::uint8_t>>::write(Encoder& encoder,
                                             const std::vector<std::uint8_t>& bytes) {
    detail::write_count(encoder, bytes.size());
    encoder.write_bytes(bytes);
}

std::expected<std::vector<std::uint8_t>, EncodingError> Codec<std::vector<std::uint8_t>>::read(
    Decoder& decoder) {
    const auto bytes = read_counted(decoder);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace velmora
