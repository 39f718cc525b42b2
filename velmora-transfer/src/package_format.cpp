/*
 * Builds and parses the fixed-size header of a package: the container word with its magic and
 * version, then the package tag, then the 16-byte id. Both directions use the same offsets, so a
 * change of layout has to reach the two functions together.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/crypto/container.hpp>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_format.hpp>

namespace velmora::transfer {

namespace {

constexpr std::size_t kTagOffset = crypto::kContainerHeaderSize;
constexpr std::size_t kIdOffset = kTagOffset + kPackageTag.size();

}  // namespace

PackageHeaderBytes package_header_bytes(const DiskId& package_id) {
    PackageHeaderBytes bytes{};
    const crypto::ContainerHeader word = crypto::sealed_header_word(kPackageVersion);
    std::ranges::copy(word, bytes.begin());
    std::ranges::copy(kPackageTag, bytes.begin() + kTagOffset);
    std::ranges::copy(package_id.bytes, bytes.begin() + kIdOffset);
    return bytes;
}

std::expected<PackageHeader, state::CoreError> parse_package_header(
    std::span<const std::uint8_t, kPackageHeaderSize> bytes) {
    const bool magic = std::ranges::equal(bytes.first<4>(), crypto::kContainerMagic);
    const bool tag = std::ranges::equal(bytes.subspan<kTagOffset, 4>(), kPackageTag);
    // The container magic without the package tag is refused too.
    if (!magic || !tag)
        return std::unexpected(package_error("questo file non è un pacchetto Velmora"));

    PackageHeader header;
    // The version is little-endian: bytes 0x02, 0x01 give 0x0102, or 258. Only a version above
    // kPackageVersion is refused; an equal or lower one passes.
    header.version = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    if (header.version > kPackageVersion) {
        return std::unexpected(package_error(
            fmt::format("pacchetto in un formato più recente (v{}): aggiorna Velmora per aprirlo",
                        header.version)));
    }
    std::ranges::copy(bytes.subspan<kIdOffset, 16>(), header.package_id.bytes.begin());
    return header;
}

}  // namespace velmora::transfer
