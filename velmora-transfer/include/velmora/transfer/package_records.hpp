#pragma once
// Reading and writing the header and the records of a package (package_format.hpp).
//
// A declared body length is checked before anything is allocated: above kMaxRecordBody it is
// "record fuori misura: il file non è un pacchetto Velmora valido", past the end of the file
// "pacchetto troncato", so no body buffer is ever larger than the bytes the file has left.
// Readers that pass over a record (skip_package_body) never hold its body.
//
// Errors are package errors (package_error.hpp); any short read is "pacchetto troncato".

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/transfer/package_format.hpp>
#include <velmora/transfer/package_reader.hpp>
#include <velmora/transfer/package_writer.hpp>

namespace velmora::transfer {

// The kind, the pieces' total length, then each piece in its order, never joined in memory.
[[nodiscard]] std::expected<void, state::CoreError> write_package_record(
    PackageWriter& writer, PackageRecordKind kind,
    std::initializer_list<std::span<const std::uint8_t>> pieces);

// Exactly `count` bytes; a count past the end of the file fails before allocating.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, state::CoreError> read_package_exact(
    PackageReader& reader, std::uint64_t count);

// The header, checked as parse_package_header does.
[[nodiscard]] std::expected<PackageHeader, state::CoreError> read_package_header(
    PackageReader& reader);

struct PackageRecordHead {
    PackageRecordKind kind{};
    std::uint64_t length = 0;  // at most kMaxRecordBody
};

// The next record's kind and length, or none at a clean end of the file (right before a kind
// byte). A failure to read the kind byte is the system's text. The body is read next, by
// read_package_exact or skip_package_body.
[[nodiscard]] std::expected<std::optional<PackageRecordHead>, state::CoreError>
read_package_record_head(PackageReader& reader);

// Passes over a body of `length` bytes without holding it.
[[nodiscard]] std::expected<void, state::CoreError> skip_package_body(PackageReader& reader,
                                                                      std::uint64_t length);

struct PackageRecord {
    PackageRecordKind kind{};
    std::vector<std::uint8_t> body;
};

// The next record whole, or none at a clean end of the file.
[[nodiscard]] std::expected<std::optional<PackageRecord>, state::CoreError> read_package_record(
    PackageReader& reader);

}  // namespace velmora::transfer
