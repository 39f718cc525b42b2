/*
 * Encodes and decodes the records of a package: one kind byte, a little-endian 64-bit length, then
 * the body. Writing sums the pieces first, because the length precedes them. Reading goes in two
 * steps, head and then body, so that a caller can look at the kind and either load the body or
 * skip it; read_package_record joins both steps for callers that want the whole record. A body
 * length is compared with what remains of the file before it is used.
 */
#include <array>
#include <utility>
#include <velmora/transfer/package_error.hpp>
#include <velmora/transfer/package_records.hpp>

namespace velmora::transfer {

namespace {

constexpr const char* kTruncated = "pacchetto troncato";

std::array<std::uint8_t, 8> le_u64(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The low byte goes first: 300 is 0x012C and becomes 2C 01 followed by six zero bytes.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::uint64_t from_le_u64(const std::array<std::uint8_t, 8>& bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The byte is widened to 64 bits before the shift, since shifting a plain int by 32 or
        // more is undefined.
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

// Fills `out` completely, or "pacchetto troncato".
std::expected<void, state::CoreError> fill(PackageReader& reader, std::span<std::uint8_t> out) {
    const auto got = reader.read(out);
    // A system read error and an early end of file give the same text here.
    if (!got || *got != out.size()) return std::unexpected(package_error(kTruncated));
    return {};
}

}  // namespace

std::expected<void, state::CoreError> write_package_record(
    PackageWriter& writer, PackageRecordKind kind,
    std::initializer_list<std::span<const std::uint8_t>> pieces) {
    std::uint64_t length = 0;
    for (const auto piece : pieces) length += piece.size();
    const std::array<std::uint8_t, 1> kind_byte{std::to_underlying(kind)};
    auto written = writer.write(kind_byte);
    // Each write runs only if the one before it succeeded, so the first failure is the one
    // returned.
    if (written) written = writer.write(le_u64(length));
    for (const auto piece : pieces) {
        if (!written) break;
        written = writer.write(piece);
    }
    return written;
}

std::expected<std::vector<std::uint8_t>, state::CoreError> read_package_exact(PackageReader& reader,
                                                                              std::uint64_t count) {
    // Tested before the vector is made, so a damaged length fails here instead of causing a huge
    // allocation.
    if (count > reader.remaining()) return std::unexpected(package_error(kTruncated));
    // The reader's hook learns the size before the memory is taken.
    reader.before_body_buffer(count);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    auto filled = fill(reader, bytes);
    if (!filled) return std::unexpected(std::move(filled.error()));
    return bytes;
}

std::expected<PackageHeader, state::CoreError> read_package_header(PackageReader& reader) {
    PackageHeaderBytes bytes{};
    auto filled = fill(reader, bytes);
    if (!filled) return std::unexpected(std::move(filled.error()));
    return parse_package_header(bytes);
}

std::expected<std::optional<PackageRecordHead>, state::CoreError> read_package_record_head(
    PackageReader& reader) {
    std::array<std::uint8_t, 1> kind{};
    const auto got = reader.read(kind);
    if (!got) return std::unexpected(package_error(got.error().message()));
    // No byte at a record boundary is the normal end of the package, reported as an empty
    // optional. An end inside the length field is a truncation error instead.
    if (*got == 0) return std::nullopt;

    std::array<std::uint8_t, 8> length_bytes{};
    auto filled = fill(reader, length_bytes);
    if (!filled) return std::unexpected(std::move(filled.error()));
    const std::uint64_t length = from_le_u64(length_bytes);
    if (length > kMaxRecordBody) {
        return std::unexpected(
            package_error("record fuori misura: il file non è un pacchetto Velmora valido"));
    }
    // The kind byte is not checked against the known kinds. A caller can still step over an
    // unknown record, because its length is valid.
    return PackageRecordHead{static_cast<PackageRecordKind>(kind[0]), length};
}

std::expected<void, state::CoreError> skip_package_body(PackageReader& reader,
                                                        std::uint64_t length) {
    // PackageReader::skip requires this check from its caller.
    if (length > reader.remaining()) return std::unexpected(package_error(kTruncated));
    if (const std::error_code error = reader.skip(length)) {
        return std::unexpected(package_error(error.message()));
    }
    return {};
}

std::expected<std::optional<PackageRecord>, state::CoreError> read_package_record(
    PackageReader& reader) {
    auto head = read_package_record_head(reader);
    if (!head) return std::unexpected(std::move(head.error()));
    if (!*head) return std::nullopt;
    auto body = read_package_exact(reader, (*head)->length);
    if (!body) return std::unexpected(std::move(body.error()));
    return PackageRecord{(*head)->kind, std::move(*body)};
}

}  // namespace velmora::transfer
